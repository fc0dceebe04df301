#pragma once

#include <QString>
#include <QStringList>

// The program's settings file, an INI file read and written the way the program has always done
// it: section and key names match without regard to letter case; a value is the text after the
// first "=" without surrounding blanks, loses matching quotation marks and is cut at 2047
// characters; every read looks at the file as it is now and every write goes straight to the
// file, replacing a key in place and leaving keys the program does not know untouched. A missing
// file, section or key, or a value that is not valid for its type, reads as the caller's default.
class IniFile {
 public:
  static constexpr int kMaxValueLength = 2047;

  explicit IniFile(QString path);

  const QString& FileName() const { return path_; }

  QString ReadString(const QString& section, const QString& key, const QString& def) const;
  // Decimal with optional sign, or hexadecimal after "0x", "0X" or "$"; 32-bit.
  int ReadInteger(const QString& section, const QString& key, int def) const;
  // Read as an integer; any non-zero value is true.
  bool ReadBool(const QString& section, const QString& key, bool def) const;

  // Each returns false when the file could not be written; ErrorString() then says why.
  bool WriteString(const QString& section, const QString& key, const QString& value);
  bool WriteInteger(const QString& section, const QString& key, int value);
  bool WriteBool(const QString& section, const QString& key, bool value);

  QString ErrorString() const { return error_; }

 private:
  QStringList Load() const;

  QString path_;
  QString error_;
};
