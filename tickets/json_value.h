#pragma once

#include <QString>

namespace tervalo {

// The text of the top-level member `campo` of the JSON object in `json`.
QString getValor(const QString& campo, const QString& json);

// A stretch of `json` cut by the positions of `campo` and `proximoCampo`; never fails.
QString getValor2(const QString& campo, const QString& proximoCampo, const QString& json, bool ultimatag);

}  // namespace tervalo
