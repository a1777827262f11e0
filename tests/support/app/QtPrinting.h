#pragma once

#include <QByteArray>
#include <QString>
#include <ostream>

// Readable Qt strings in test failures (found by argument-dependent lookup: Qt's types live in
// the global namespace).
inline void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QByteArray& bytes, std::ostream* os) {
  *os << '"' << bytes.toStdString() << '"';
}
