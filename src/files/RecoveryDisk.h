#pragma once

#include <QByteArray>
#include <QString>

// The disk calls of the recovery file, made on its writer thread. Each returns 0 or the errno of
// the failed call. Tests replace single calls to make a disk that fills and frees again.
class RecoveryDisk {
 public:
  virtual ~RecoveryDisk() = default;
  // The folder and its parents as needed, each new one 0700.
  virtual int MakeFolder(const QString& path);
  // A new file, 0600; fails when the name is taken.
  virtual int Create(const QString& path, int* fd);
  virtual int WriteAt(int fd, const QByteArray& bytes, qint64 offset);
  virtual int Truncate(int fd, qint64 size);
  virtual int DataSync(int fd);
  virtual int SyncFolder(const QString& path);
  virtual void Close(int fd);
  virtual void Remove(const QString& path);
};
