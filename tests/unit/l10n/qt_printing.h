/*
 * Prints Qt strings and lists for GoogleTest, which finds PrintTo by argument-dependent lookup,
 * hence the global namespace.
 */
#pragma once

#include <ostream>

#include <QString>
#include <QStringList>

// Readable QStrings in GoogleTest's failure messages.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QStringList& list, std::ostream* out)
{
    *out << '[' << list.join(QStringLiteral(", ")).toStdString() << ']';
}
