#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

#include "program/Program.h"

// The text file of a temperature program (*.vtp): UTF-8, or Windows-1251 when the bytes are not
// valid UTF-8; either decimal separator; blank lines and lines starting with "#" ignored; one step
// a line, fields separated by ";" with spaces around them allowed, "limits; Tmin; Tmax" first.
class ProgramFile {
 public:
  static constexpr qsizetype kMaxBytes = 1 << 20;

  struct Result {
    std::optional<Program> program;
    // When refused: the line (1-based; 0 for the whole file) and what is wrong with it, and both
    // in one text for the user.
    int line = 0;
    QString reason;
    QString Message() const;
  };

  static Result Parse(const QByteArray& bytes);
  // The file of a program, UTF-8, which Parse reads back as the same program.
  static QByteArray Write(const Program& program);
  // A program made in the window, checked by the file's rules (the steps' lines are their
  // numbers in the step table).
  static Result Check(const Program& program);
};
