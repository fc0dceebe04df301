#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>
#include <optional>
#include <vector>

// One zip entry's contents deflated in pieces, each on a thread of its own: every piece but the
// last ends on a byte boundary with an empty stored block (a sync flush), so that the pieces laid
// end to end are one deflate stream, as a zip entry needs.
class DeflatedPieces {
 public:
  explicit DeflatedPieces(int count) : pieces_(size_t(count)) {}

  // Deflates `plain` as piece `index` (the last piece closes the stream). Each piece may be set
  // from another thread; throws std::bad_alloc when there is no memory for it.
  void Set(int index, QByteArrayView plain);

  int Count() const { return int(pieces_.size()); }
  // The contents' CRC-32 and plain size, over all pieces; false when they are past the 4 GiB
  // that a zip entry without its 64-bit extension holds.
  bool Sum(uint32_t& crc, uint32_t& plainSize, uint32_t& deflatedSize) const;
  const QByteArray& Deflated(int index) const { return pieces_[size_t(index)].deflated; }

 private:
  struct Piece {
    QByteArray deflated;
    uint32_t crc = 0;
    uint64_t plainSize = 0;
  };
  std::vector<Piece> pieces_;
};

// The contents of the entry `name` of the zip archive `zip` (stored or deflated); nothing when
// the archive has no such entry or is not one that can be read.
std::optional<QByteArray> ZipEntry(QByteArrayView zip, QByteArrayView name);

// The archive `zip` with the entry `name`'s contents replaced by `contents`, every other entry
// copied as it is and in its place; nothing when the archive has no such entry, is not one that
// can be read or would outgrow a zip without its 64-bit extension.
std::optional<QByteArray> ZipReplaced(QByteArrayView zip, QByteArrayView name,
                                      const DeflatedPieces& contents);
