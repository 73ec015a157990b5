#include "persistence/IniError.h"

IniError::IniError(const QString& message) : std::runtime_error(message.toStdString()), Text(message) {}
