#include "platform/failure.h"

#include <cstring>

#include <QDir>

namespace tervalo {

QString systemErrorText(int code) {
    char buffer[256];
    // GNU strerror_r: returns the text, which may or may not live in the buffer.
    return QString::fromLocal8Bit(strerror_r(code, buffer, sizeof buffer));
}

QString messageOf(const std::exception& e) {
    // A Failure gives back its QString as it was made, with no round trip through what()'s
    // std::string.
    if (const auto* f = dynamic_cast<const Failure*>(&e)) return f->message();
    return QString::fromLocal8Bit(e.what());
}

QString hiddenText(const QString& text) {
    return QStringLiteral("<texto de %1 caracteres>").arg(text.size());
}

void failOpen(const QString& path, int error) {
    // A relative path is resolved against the current directory at the time of the call, so the
    // message shows where the open was tried.
    const QString full = QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path);
    throw Failure(QStringLiteral("Cannot open file \"%1\". %2").arg(full, systemErrorText(error)));
}

void failReading(const QString& path, int error) {
    throw Failure(QStringLiteral("Não foi possível ler ") + path + QStringLiteral(": ") +
                  systemErrorText(error));
}

void failCreating(const QString& path, int error) {
    throw Failure(QStringLiteral("Não foi possível criar ") + path + QStringLiteral(": ") +
                  systemErrorText(error));
}

void failWriting(const QString& path, int error) {
    throw Failure(QStringLiteral("Não foi possível gravar ") + path + QStringLiteral(": ") +
                  systemErrorText(error));
}

}  // namespace tervalo
