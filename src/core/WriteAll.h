#pragma once

#include <QByteArrayView>

// Writes every byte of `bytes` to the file descriptor `fd`, going on after short writes and
// interrupted calls. False when the system refused, with errno telling why (EIO when a write
// took nothing).
bool WriteAll(int fd, QByteArrayView bytes);
