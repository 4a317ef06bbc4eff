#include "app/backup_form.h"

#include <cstdio>
#include <exception>

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QThread>
#include <QTimer>

#include "app/error_report.h"
#include "app/float_progress_bar.h"
#include "app/form_controller.h"
#include "app/picture_box.h"
#include "app/program.h"
#include "app/speed_button.h"
#include "platform/failure.h"

namespace tervalo {
namespace {

constexpr int kPictureAreaHeight = 290;
constexpr int kButtonRowHeight = 48;
constexpr int kRunLogMargin = 3;
constexpr int kRunLogItemHeight = 17;

// Every run-log row is this high, whatever the font asks for.
class FixedRowHeightDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return {QStyledItemDelegate::sizeHint(option, index).width(), kRunLogItemHeight};
    }
};

// Debian ships no Tahoma for fontconfig; fonts-wine carries a free one in its own folder.
void loadTahomaOnce() {
    static bool tried = false;
    if (tried) return;
    tried = true;
    if (QFontDatabase::hasFamily(QStringLiteral("Tahoma"))) return;
    for (const char* file : {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"}) {
        const QString path = QString::fromUtf8(file);
        if (QFile::exists(path)) QFontDatabase::addApplicationFont(path);
    }
}

QFont tahoma(int pixelSize) {
    QFont font;
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans")});
    font.setPixelSize(pixelSize);
    return font;
}

// Segoe UI where it is installed; otherwise the close relatives that Debian ships.
QFont segoeUi(int pixelSize, bool bold = false) {
    QFont font;
    font.setFamilies(
        {QStringLiteral("Segoe UI"), QStringLiteral("Open Sans"), QStringLiteral("DejaVu Sans")});
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

QString appTitle() {
    return applicationTitle(QCoreApplication::applicationFilePath());
}

void writeLine(std::FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

}  // namespace

TForm_backup::TForm_backup(FormController& controller, Presentation presentation, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      controller_(controller),
      presentation_(presentation) {
    loadTahomaOnce();
    setObjectName(QStringLiteral("Form_backup"));
    setWindowTitle(QStringLiteral("Tervalo do sistema [EMPRESA 1]"));
    setWindowIcon(programIcon());
    setFont(tahoma(11));
    setFixedSize(kClientWidth, kClientHeight);

    createTimer();
    createPopupMenu();
    // Controls in creation order: each lies above the ones before it.
    createPictures();
    createStatusArea();
    createButtons();
    createLists();

    placeControls();
    qApp->installEventFilter(this);
    Timer1->start();
}

TForm_backup::~TForm_backup() = default;

void TForm_backup::createTimer() {
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(500);
    connect(Timer1, &QTimer::timeout, this, [this] { dispatch([this] { Timer1Timer(); }); });
}

// The context menu only carries the two hidden shortcuts; eventFilter() matches them.
void TForm_backup::createPopupMenu() {
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    Sair1 = PopupMenu1->addAction(QStringLiteral("Sair"));
    Sair1->setObjectName(QStringLiteral("Sair1"));
    Sair1->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F4));
    Sair1->setVisible(false);
    Fecharforado1 = PopupMenu1->addAction(QString::fromUtf8("Fechar forçado"));
    Fecharforado1->setObjectName(QStringLiteral("Fecharforado1"));
    Fecharforado1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    Fecharforado1->setVisible(false);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        for (QAction* item : PopupMenu1->actions()) {
            if (item->isVisible()) {
                PopupMenu1->popup(mapToGlobal(at));
                return;
            }
        }
    });
}

void TForm_backup::createPictures() {
    imgFundo = new PictureBox(QPixmap(QStringLiteral(":/assets/background.png")),
                              PictureBox::Placement::TopLeft, this);
    imgFundo->setObjectName(QStringLiteral("imgFundo"));
    imgFundo->setEnabled(false);

    imgLogo =
        new PictureBox(QPixmap(QStringLiteral(":/assets/logo.png")), PictureBox::Placement::Centred, this);
    imgLogo->setObjectName(QStringLiteral("imgLogo"));
    imgLogo->setGeometry(39, 70, 379, 61);
}

// The progress bar and the two lines of text around it.
void TForm_backup::createStatusArea() {
    pbProgresso = new FloatProgressBar(this);
    pbProgresso->setObjectName(QStringLiteral("pbProgresso"));
    pbProgresso->setFont(segoeUi(11));
    pbProgresso->setGeometry(15, 207, 526, 21);

    lblStatus = new QLabel(QStringLiteral("Realizando backup da base de dados..."), this);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    lblStatus->setFont(segoeUi(13));
    lblStatus->move(39, 180);
    lblStatus->adjustSize();

    Label2 = new QLabel(QStringLiteral("Por favor aguarde..."), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setFont(segoeUi(16, true));
    Label2->move(39, 246);
    Label2->adjustSize();
}

// The panel along the bottom with its two buttons; placeControls() sets where it lies.
void TForm_backup::createButtons() {
    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));

    btnLogs =
        new SpeedButton(QStringLiteral("Logs"), QPixmap(QStringLiteral(":/assets/logs_glyph.png")), Panel1);
    btnLogs->setObjectName(QStringLiteral("btnLogs"));
    btnLogs->setCheckable(true);
    btnLogs->setFont(segoeUi(20));
    btnLogs->setGeometry(3, 3, 272, 42);
    connect(btnLogs, &QAbstractButton::clicked, this, [this] { dispatch([this] { btnLogsClick(); }); });

    btnConfirmar = new SpeedButton(QStringLiteral("Confirmar"),
                                   QPixmap(QStringLiteral(":/assets/confirm_glyph.png")), Panel1);
    btnConfirmar->setObjectName(QStringLiteral("btnConfirmar"));
    btnConfirmar->setFont(segoeUi(20));
    btnConfirmar->setGeometry(281, 3, 272, 42);
    connect(btnConfirmar, &QAbstractButton::clicked, this,
            [this] { dispatch([this] { btnConfirmarClick(); }); });
}

// The log list, hidden until Logs is pressed, and ListBox1, never shown, which holds the server file's lines.
void TForm_backup::createLists() {
    lbLogs = new QListWidget(this);
    lbLogs->setObjectName(QStringLiteral("lbLogs"));
    lbLogs->setFont(segoeUi(13));
    lbLogs->setFocusPolicy(Qt::NoFocus);
    lbLogs->setItemDelegate(new FixedRowHeightDelegate(lbLogs));
    lbLogs->setUniformItemSizes(true);
    lbLogs->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    lbLogs->addItem(QString::fromUtf8("Clique no botão REALZIAR BACKUP para iniciar o processo."));
    lbLogs->setVisible(false);

    ListBox1 = new QListWidget(this);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    ListBox1->setFocusPolicy(Qt::NoFocus);
    ListBox1->setGeometry(439, 89, 42, 42);
    ListBox1->setVisible(false);
}

// --- what the run uses ---------------------------------------------------------------------------

void TForm_backup::appendLogLine(const QString& line) {
    lbLogs->addItem(line);
    writeLine(stdout, line);
}

void TForm_backup::setProgressPosition(double position) {
    pbProgresso->setPosition(position);
}

void TForm_backup::setProgressMaximum(double maximum) {
    pbProgresso->setMaximumPosition(maximum);
}

void TForm_backup::advanceProgress() {
    pbProgresso->setPosition(pbProgresso->position() + 1);
}

void TForm_backup::pumpMessages() {
    QCoreApplication::processEvents();
}

void TForm_backup::disableConfirm() {
    btnConfirmar->setEnabled(false);
}

// Asks no question: the close handler always frees the window, which ends the program.
void TForm_backup::closeWindow() {
    TCloseAction action = TCloseAction::caHide;
    FormClose(action);
    if (action != TCloseAction::caNone) requestProgramEnd();
}

// --- handlers ------------------------------------------------------------------------------------

void TForm_backup::FormShow() {
    controller_.FormShow(*this);
}

void TForm_backup::FormClose(TCloseAction& action) {
    action = TCloseAction::caFree;
}

void TForm_backup::Timer1Timer() {
    const int last = lbLogs->count() - 1;
    lbLogs->setCurrentRow(last);
    lbLogs->scrollToItem(lbLogs->item(last));
    pumpMessages();
}

void TForm_backup::btnConfirmarClick() {
    controller_.btnConfirmarClick(*this);
}

void TForm_backup::Sair1Click() {
    const QString text = QString::fromUtf8("A tela não pode ser fechada até você realizar o backup.");
    if (presentation_ == Presentation::Headless) {
        writeLine(stderr, text);
    } else {
        QMessageBox box(QMessageBox::NoIcon, appTitle(), text, QMessageBox::Ok, this);
        box.exec();
    }
    throw Abort();
}

void TForm_backup::Fecharforado1Click() {
    closeWindow();
}

void TForm_backup::btnLogsClick() {
    if (!lbLogs->isHidden()) {
        btnLogs->setChecked(false);
        lbLogs->setVisible(false);
        setOuterHeight(kOuterHeightWithoutLogs);
    } else {
        btnLogs->setChecked(true);
        lbLogs->setVisible(true);
        setOuterHeight(kOuterHeightWithLogs);
    }
}

void TForm_backup::reportError(const QString& message) {
    const QString text = errorReportText(message);
    if (presentation_ == Presentation::Headless) {
        writeLine(stderr, text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, appTitle(), text, QMessageBox::Ok, this);
    box.exec();
}

// --- state for the other parts -------------------------------------------------------------------

void TForm_backup::setListBox1Lines(const QStringList& lines) {
    ListBox1->clear();
    ListBox1->addItems(lines);
}

QStringList TForm_backup::listBox1Lines() const {
    QStringList lines;
    for (int i = 0; i < ListBox1->count(); ++i) lines << ListBox1->item(i)->text();
    return lines;
}

QStringList TForm_backup::runLogLines() const {
    QStringList lines;
    for (int i = 0; i < lbLogs->count(); ++i) lines << lbLogs->item(i)->text();
    return lines;
}

double TForm_backup::progressPosition() const {
    return pbProgresso->position();
}

double TForm_backup::progressMaximum() const {
    return pbProgresso->maximumPosition();
}

// --- events --------------------------------------------------------------------------------------

// A key that reaches this window or a control in it is matched against the context menu's
// shortcuts before anything else sees it, modifiers compared exactly, invisible items included.
bool TForm_backup::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::ShortcutOverride || type == QEvent::KeyPress) {
        const auto* widget = qobject_cast<QWidget*>(watched);
        if (widget != nullptr && widget->window() == this) {
            if (QAction* item = shortcutFor(event)) {
                // Taking the override keeps Qt's own shortcuts from acting on the key first.
                event->accept();
                if (type == QEvent::KeyPress) {
                    if (item == Sair1) dispatch([this] { Sair1Click(); });
                    if (item == Fecharforado1) dispatch([this] { Fecharforado1Click(); });
                }
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

QAction* TForm_backup::shortcutFor(const QEvent* event) const {
    const auto* key = static_cast<const QKeyEvent*>(event);
    const Qt::KeyboardModifiers held =
        key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    const QKeyCombination pressed(held, static_cast<Qt::Key>(key->key()));
    for (QAction* item : PopupMenu1->actions()) {
        const QKeySequence shortcut = item->shortcut();
        if (shortcut.count() == 1 && shortcut[0] == pressed) return item;
    }
    return nullptr;
}

// The first show runs the show handler while the window is not yet on screen, then centres it;
// Qt maps the window after this returns.
void TForm_backup::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (shown_ || event->spontaneous()) return;
    shown_ = true;
    dispatch([this] { FormShow(); });
    centreInWorkArea();
}

// Any close request that reaches the window ends the program; the window itself stays until then.
void TForm_backup::closeEvent(QCloseEvent* event) {
    event->ignore();
    dispatch([this] { closeWindow(); });
}

void TForm_backup::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeControls();
}

// --- helpers -------------------------------------------------------------------------------------

template <class Handler>
void TForm_backup::dispatch(Handler&& handler) {
    ++handlerDepth_;
    try {
        handler();
    } catch (const Abort&) {
        // Silent by design: it only ends the handling of this event.
    } catch (const std::exception& error) {
        reportError(messageOf(error));
    }
    --handlerDepth_;
    quitWhenIdle();
}

void TForm_backup::requestProgramEnd() {
    endRequested_ = true;
    quitWhenIdle();
}

// The end takes effect only once every handler has returned and the event loop runs: a run in
// progress goes on to its end, and a request made before the loop starts is left to the main
// program, which checks endRequested() after the show.
void TForm_backup::quitWhenIdle() {
    if (!endRequested_ || handlerDepth_ > 0 || QThread::currentThread()->loopLevel() == 0) return;
    // exit(), not quit(): quit() first asks every window to close, and this one refuses close
    // events (it ends the program through this request instead).
    QTimer::singleShot(0, this, [] { QCoreApplication::exit(0); });
}

// The picture area and the button row sit at the top; the run log fills what is left, less margins.
void TForm_backup::placeControls() {
    const int w = width();
    imgFundo->setGeometry(0, 0, w, kPictureAreaHeight);
    Panel1->setGeometry(0, kPictureAreaHeight, w, kButtonRowHeight);
    const int top = kPictureAreaHeight + kButtonRowHeight + kRunLogMargin;
    lbLogs->setGeometry(kRunLogMargin, top, w - 2 * kRunLogMargin, qMax(0, height() - top - kRunLogMargin));
}

// The outer height includes the title bar and borders, as far as the window system reports them.
void TForm_backup::setOuterHeight(int outerHeight) {
    const int frame = frameGeometry().height() - geometry().height();
    setFixedSize(width(), outerHeight - frame);
    placeControls();
}

void TForm_backup::centreInWorkArea() {
    QScreen* where = screen();
    if (where == nullptr) where = QGuiApplication::primaryScreen();
    if (where == nullptr) return;
    const QRect area = where->availableGeometry();
    const QSize outer = frameGeometry().size();
    move(area.x() + (area.width() - outer.width()) / 2, area.y() + (area.height() - outer.height()) / 2);
}

}  // namespace tervalo
