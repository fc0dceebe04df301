#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

// The program's settings file, an INI file read and written the way the program has always done
// it: section and key names match without regard to letter case; a value is the text after the
// first "=" without surrounding blanks, loses matching quotation marks and is cut at 2047
// characters. A missing file, section or key, or a value that is not valid for its type, reads as
// the caller's default.
//
// The file is read once, when the object is made; writes change the copy in memory and Save()
// puts it on disk. Every line the program does not write keeps its bytes and its line end, so a
// hand-written 8-bit line or a CR LF file comes back as it was. A value is read as UTF-8 where its
// bytes are valid UTF-8, otherwise as Windows-1251 (a file brought over from a Windows system).
//
// Only a regular file of at most kMaxFileSize bytes is read; anything else reads as no file.
// Such a file is not replaced by Save() either, which then says why. A symlink, a file of another
// user (but root) and a file others may write also read as no file, said once on standard error;
// Save() replaces them with a file of this user.
class IniFile {
 public:
  static constexpr int kMaxValueLength = 2047;
  static constexpr qint64 kMaxFileSize = 1 << 20;

  // `seed`: a file whose values stand in when `path` does not exist yet (the first run of a user
  // whose settings live apart from the file beside the executable). Save() writes only `path`.
  explicit IniFile(QString path, const QString& seed = QString());

  const QString& FileName() const { return path_; }

  QString ReadString(const QString& section, const QString& key, const QString& def) const;
  // Decimal with optional sign, or hexadecimal after "0x", "0X" or "$"; 32-bit.
  int ReadInteger(const QString& section, const QString& key, int def) const;
  // Read as an integer; any non-zero value is true.
  bool ReadBool(const QString& section, const QString& key, bool def) const;

  // Change the copy in memory; Save() writes it.
  void WriteString(const QString& section, const QString& key, const QString& value);
  void WriteInteger(const QString& section, const QString& key, int value);
  void WriteBool(const QString& section, const QString& key, bool value);

  // Writes the file beside itself and renames it into place, so that a symlink at the path is
  // replaced, never written through; where the folder forbids a new file, an existing regular
  // file of this user is rewritten in place. Returns false with the reason (Russian) in
  // ErrorString() when the file could not be written.
  bool Save();

  QString ErrorString() const { return error_; }

  // The file as Save() would write it.
  QByteArray Bytes() const;

 private:
  struct Line {
    QByteArray text;  // without its line end
    QByteArray end;   // "\n", "\r\n" or nothing (a last line without one)
  };
  enum class Refused { No, NotRegular, TooLarge };

  void Load(const QString& path, bool isSeed);
  static void Ignored(const QString& path, const QString& reason);
  const Line* Find(const QString& section, const QString& key) const;
  QByteArray NewLineEnd() const;

  QString path_;
  QString error_;
  std::vector<Line> lines_;
  Refused refused_ = Refused::No;
};
