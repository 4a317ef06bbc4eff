#include "tickets/json_value.h"

namespace tervalo {

QString getValor(const QString&, const QString&) { return {}; }

QString getValor2(const QString&, const QString&, const QString&, bool) { return {}; }

}  // namespace tervalo
