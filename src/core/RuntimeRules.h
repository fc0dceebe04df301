#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// Integer reading: leading spaces, an optional sign, then decimal digits or hex digits behind
// "$", "x", "X", "0x" or "0X"; nothing may follow, and the value must fit 32 bits signed. nullopt
// when the text is not such an integer.
std::optional<int> ParseInt32(const QString& text);

// StrToIntDef: the integer, or `def` when the text is not one. Serves reply status fields (with
// -1) and the settings file's integers as well.
int StrToIntDef(const QString& text, int def);

// TryStrToInt: true and the value when the text is an integer.
bool TryStrToInt(const QString& text, int& value);

// Splits a line into fields the way a string list's delimited text does with a space delimiter
// and double-quote quoting (runs of blanks and control characters separate fields; "" inside a
// quoted field is one quote).
QStringList SplitFields(const QString& line);
