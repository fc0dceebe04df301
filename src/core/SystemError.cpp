/*
 * Turns an errno value, or failing that a QFileDevice error kind, into text for the user.
 * FileErrorText prefers the errno and passes it to SystemErrorText, which joins the wording found
 * by RussianReason with the system's own. Nothing here reads errno itself, so a caller must save
 * it before another call changes it.
 */
#include "core/SystemError.h"

#include <cerrno>
#include <cstring>

#include "core/Strings.h"

namespace {

// Null means there is no wording for this number, and SystemErrorText then falls back to a general
// text with the number in it.
const char* RussianReason(int error) {
  switch (error) {
    case ENOSPC:
      return Strings::kErrNoSpace;
    case EDQUOT:
      return Strings::kErrQuota;
    case EACCES:
    case EPERM:
      return Strings::kErrAccess;
    case EROFS:
      return Strings::kErrReadOnly;
    case ENOENT:
      return Strings::kErrNotFound;
    case ENOTDIR:
      return Strings::kErrNotFolder;
    case EISDIR:
      return Strings::kErrIsFolder;
    case EEXIST:
      return Strings::kErrExists;
    case EIO:
      return Strings::kErrIo;
    case EFBIG:
      return Strings::kErrFileTooBig;
    case ENOMEM:
      return Strings::kErrNoMemory;
    case ENAMETOOLONG:
      return Strings::kErrNameTooLong;
    case ELOOP:
      return Strings::kErrLoop;
    case EMFILE:
    case ENFILE:
      return Strings::kErrTooManyFiles;
    case EBUSY:
    case ETXTBSY:
      return Strings::kErrBusy;
    // On Linux EWOULDBLOCK equals EAGAIN, so a separate case for it would not compile.
    case EAGAIN:
    case ETIMEDOUT:
      return Strings::kErrTimedOut;
    case EINTR:
      return Strings::kErrInterrupted;
    case ENODEV:
    case ENXIO:
      return Strings::kErrNoDevice;
    case EINVAL:
      return Strings::kErrInvalid;
    case ESTALE:
      return Strings::kErrStale;
    case EXDEV:
      return Strings::kErrCrossDevice;
    default:
      return nullptr;
  }
}

}  // namespace

QString SystemErrorText(int error) {
  // strerror answers in the locale's encoding and may reuse its buffer, so the text is converted
  // and copied at once.
  const QString system = QString::fromLocal8Bit(std::strerror(error));
  if (const char* reason = RussianReason(error))
    return QStringLiteral("%1 (%2)").arg(QString::fromUtf8(reason), system);
  // Chained arg calls fill the lowest-numbered placeholder first: the number, then the system's
  // text.
  return QString::fromUtf8(Strings::kErrSystem).arg(error).arg(system);
}

QString FileErrorText(const QFileDevice& file, int error) {
  if (error != 0) return SystemErrorText(error);
  switch (file.error()) {
    case QFileDevice::ReadError:
      return QString::fromUtf8(Strings::kErrRead);
    case QFileDevice::WriteError:
    case QFileDevice::ResizeError:
      return QString::fromUtf8(Strings::kErrWrite);
    case QFileDevice::PermissionsError:
      return QString::fromUtf8(Strings::kErrAccess);
    case QFileDevice::OpenError:
      return QString::fromUtf8(Strings::kErrOpen);
    case QFileDevice::RenameError:
    case QFileDevice::CopyError:
    case QFileDevice::RemoveError:
      return QString::fromUtf8(Strings::kErrReplace);
    // NoError lands here too, when neither source knows a reason.
    default:
      return QString::fromUtf8(Strings::kErrUnknown);
  }
}
