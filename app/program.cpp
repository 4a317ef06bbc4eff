#include "app/program.h"

#include <QCoreApplication>

#include "app/backup_form.h"

namespace tervalo {

void useOffscreenWithoutDisplay() {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

Presentation presentationFor(const QString& platformName) {
    if (platformName == QLatin1String("offscreen") || platformName == QLatin1String("minimal"))
        return Presentation::Headless;
    return Presentation::Interactive;
}

QIcon programIcon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 256})
        icon.addFile(QStringLiteral(":/assets/icon_%1.png").arg(size), QSize(size, size));
    return icon;
}

int runProgram(TForm_backup& form, const FormController& controller) {
    form.show();
    if (!form.endRequested() && form.presentation() == Presentation::Interactive) QCoreApplication::exec();
    return controller.exitStatus();
}

}  // namespace tervalo
