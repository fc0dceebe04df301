#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

// Writes every byte of `bytes` to the file descriptor `fd`, going on after short writes and
// interrupted calls. False when the system refused, with errno telling why (EIO when a write
// took nothing).
bool WriteAll(int fd, QByteArrayView bytes);

// Reads from the file descriptor `fd` until its end or until `limit` bytes are read, going on
// after short reads and interrupted calls; a caller that passes its bound plus one tells a file
// that is too large. Nothing when the system refused, with errno telling why.
std::optional<QByteArray> ReadAtMost(int fd, qsizetype limit);
