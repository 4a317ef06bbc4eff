#pragma once

#include <QStringList>
#include <QWidget>

#include "app/form_controller.h"

class QAction;
class QLabel;
class QListWidget;
class QMenu;
class QTimer;

namespace tervalo {

class FloatProgressBar;
class PictureBox;
class SpeedButton;

// What a close request may do; the window always answers caFree, which ends the program.
enum class TCloseAction { caNone, caHide, caFree, caMinimize };

// Where the error report goes: a message box for a person at the screen, or standard error when
// nobody could see the window (the program then ends instead of waiting with the window open).
enum class Presentation { Interactive, Headless };

// The backup window: a picture area with the progress bar, the Logs and Confirmar buttons and the
// run log that Logs shows and hides. Alt+F4 cannot close it; Ctrl+S closes it without asking.
// Handlers run inside the error report: a failure that leaves one is reported and processing goes
// on; the silent abort is swallowed.
class TForm_backup : public QWidget, public FormView {
    Q_OBJECT

public:
    static constexpr int kClientWidth = 556;
    static constexpr int kClientHeight = 686;
    static constexpr int kOuterHeightWithLogs = 780;
    static constexpr int kOuterHeightWithoutLogs = 370;

    explicit TForm_backup(FormController& controller, Presentation presentation = Presentation::Interactive,
                          QWidget* parent = nullptr);
    ~TForm_backup() override;

    // RunWindow
    void appendLogLine(const QString& line) override;
    void setProgressPosition(double position) override;
    void setProgressMaximum(double maximum) override;
    void advanceProgress() override;
    void pumpMessages() override;
    void disableConfirm() override;
    void closeWindow() override;

    // Handlers; the window dispatches them inside the error report.
    void FormShow();
    void FormClose(TCloseAction& action);
    void Timer1Timer();
    void btnConfirmarClick();
    void Sair1Click();
    void Fecharforado1Click();
    void btnLogsClick();

    // The application's standard error report: a modal error box, or standard error when headless.
    void reportError(const QString& message);

    // The hidden line holder that shows the server configuration file's lines.
    void setListBox1Lines(const QStringList& lines) override;
    QStringList listBox1Lines() const;

    QStringList runLogLines() const;
    double progressPosition() const;
    double progressMaximum() const;

    // Whether the end of the program has been requested by a close.
    bool endRequested() const { return endRequested_; }
    Presentation presentation() const { return presentation_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    template <class Handler>
    void dispatch(Handler&& handler);
    QAction* shortcutFor(const QEvent* event) const;
    void requestProgramEnd();
    void quitWhenIdle();
    void createTimer();
    void createPopupMenu();
    void createPictures();
    void createStatusArea();
    void createButtons();
    void createLists();
    void placeControls();
    void setOuterHeight(int outerHeight);
    void centreInWorkArea();

    QTimer* Timer1 = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* Sair1 = nullptr;
    QAction* Fecharforado1 = nullptr;
    PictureBox* imgFundo = nullptr;
    PictureBox* imgLogo = nullptr;
    FloatProgressBar* pbProgresso = nullptr;
    QLabel* lblStatus = nullptr;
    QLabel* Label2 = nullptr;
    QWidget* Panel1 = nullptr;
    SpeedButton* btnConfirmar = nullptr;
    SpeedButton* btnLogs = nullptr;
    QListWidget* lbLogs = nullptr;
    QListWidget* ListBox1 = nullptr;

    FormController& controller_;
    const Presentation presentation_;
    bool endRequested_ = false;
    bool shown_ = false;
    int handlerDepth_ = 0;
};

}  // namespace tervalo
