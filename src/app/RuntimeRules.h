#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// Integer reading with decimal digits or a hex prefix ("$", "x", "X", "0x", "0X"), an optional
// sign, in 32-bit range; nullopt when the text is not such an integer.
std::optional<int> ParseInt32(const QString& text);

// StrToIntDef: the integer, or `def` when the text is not one.
int StrToIntDef(const QString& text, int def);

// TryStrToInt: true and the value when the text is an integer.
bool TryStrToInt(const QString& text, int& value);

// Splits a line into fields the way a string list's delimited text does with a space delimiter
// and double-quote quoting (runs of blanks and control characters separate fields; "" inside a
// quoted field is one quote).
QStringList SplitFields(const QString& line);
