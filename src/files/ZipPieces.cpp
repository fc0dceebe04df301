/*
 * Reads and rewrites zip archives held in memory, and deflates the new contents of one entry in
 * independent pieces. Reading and replacing both start from the same walk over the central
 * directory, which checks every offset and size once, so that the later slices need no checks of
 * their own. Replacing builds a new archive: local records first, then the directory, then the end
 * record. Each piece must have been set, and its thread be done, before the pieces are summed and
 * joined.
 */
#include "files/ZipPieces.h"

#include <zlib.h>

#include <limits>
#include <new>

namespace {

// Zip numbers are little-endian: the bytes 50 4B read as 0x4B50. The cast to uint8_t keeps a byte
// from 0x80 up from being sign-extended into the upper bits. The caller checks that the bytes
// exist.
uint32_t Read16(QByteArrayView b, qsizetype at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8;
}
uint32_t Read32(QByteArrayView b, qsizetype at) {
  return Read16(b, at) | Read16(b, at + 2) << 16;
}
void Put16(QByteArray& out, uint32_t v) {
  out.append(char(v & 0xFF));
  out.append(char(v >> 8 & 0xFF));
}
void Put32(QByteArray& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr qsizetype kLocalSize = 30;
constexpr qsizetype kCentralSize = 46;
constexpr qsizetype kEndSize = 22;
// Set in an entry whose CRC and sizes follow its data instead of standing in the local header.
constexpr uint32_t kDataDescriptorFlag = 1u << 3;
constexpr int kDeflateLevel = 2;

// One entry as the central directory and its local header tell it.
struct Entry {
  qsizetype central;  // where its central directory record starts
  QByteArrayView name;
  uint32_t method, crc, deflatedSize, plainSize;
  qsizetype data;  // where its stored bytes start
};

// The archive's entries in the order of its central directory; nothing when it does not read as
// a single-disk zip without the 64-bit extension, every entry within the archive's bytes.
std::optional<std::vector<Entry>> Entries(QByteArrayView zip) {
  if (zip.size() < kEndSize) return std::nullopt;
  qsizetype end = -1;
  // The end record is followed by a comment of at most 65535 bytes.
  const qsizetype lowest = std::max<qsizetype>(0, zip.size() - kEndSize - 0xFFFF);
  // Searched from the back, and accepted only when the comment length at offset 20 reaches exactly
  // to the archive's last byte, so a chance signature inside the comment is normally passed over.
  for (qsizetype at = zip.size() - kEndSize; at >= lowest; --at)
    if (Read32(zip, at) == kEndSignature && at + kEndSize + Read16(zip, at + 20) == zip.size()) {
      end = at;
      break;
    }
  if (end < 0 || Read16(zip, end + 4) != 0 || Read16(zip, end + 6) != 0) return std::nullopt;
  const uint32_t count = Read16(zip, end + 10);
  const qsizetype directory = Read32(zip, end + 16);
  // The count for this disk must equal the count in all, and the directory must end before the end
  // record starts.
  if (Read16(zip, end + 8) != count || directory + qsizetype(Read32(zip, end + 12)) > end)
    return std::nullopt;
  std::vector<Entry> entries;
  qsizetype at = directory;
  for (uint32_t i = 0; i < count; ++i) {
    if (at + kCentralSize > end || Read32(zip, at) != kCentralSignature) return std::nullopt;
    Entry e;
    e.central = at;
    e.method = Read16(zip, at + 10);
    e.crc = Read32(zip, at + 16);
    e.deflatedSize = Read32(zip, at + 20);
    e.plainSize = Read32(zip, at + 24);
    const qsizetype nameSize = Read16(zip, at + 28);
    // Name, extra field and comment follow the fixed part: with a 24-byte name and neither of the
    // others, the next record starts 70 bytes on.
    const qsizetype next =
        at + kCentralSize + nameSize + Read16(zip, at + 30) + Read16(zip, at + 32);
    if (next > end || Read16(zip, at + 34) != 0) return std::nullopt;
    // A view into the archive, not a copy: the entries are usable only while the archive's bytes
    // stay in place.
    e.name = zip.sliced(at + kCentralSize, nameSize);
    const qsizetype local = Read32(zip, at + 42);
    // All ones in a size or offset field means that the real value is in the 64-bit extension,
    // which is not read here.
    if (e.deflatedSize == 0xFFFFFFFF || e.plainSize == 0xFFFFFFFF || local == 0xFFFFFFFF ||
        local + kLocalSize > directory || Read32(zip, local) != kLocalSignature)
      return std::nullopt;
    // The lengths come from the local header, since its extra field may differ from the
    // directory's. A header at 0 with an 8-byte name and a 4-byte extra field puts the data at 42.
    e.data = local + kLocalSize + Read16(zip, local + 26) + Read16(zip, local + 28);
    if (e.data + qsizetype(e.deflatedSize) > directory) return std::nullopt;
    entries.push_back(e);
    at = next;
  }
  return entries;
}

const Entry* Find(const std::vector<Entry>& entries, QByteArrayView name) {
  for (const Entry& e : entries)
    if (e.name == name) return &e;
  return nullptr;
}

}  // namespace

// Touches no piece but its own, and the vector keeps its size, which is what lets threads set
// different pieces at once.
void DeflatedPieces::Set(int index, QByteArrayView plain) {
  Piece& piece = pieces_[size_t(index)];
  const bool last = index + 1 == Count();
  z_stream z{};
  // Raw deflate, as a zip entry holds it, at a fast level: on a sheet's rows about 2.8 times
  // faster than zlib's usual level 6, the archive a fifth larger.
  if (deflateInit2(&z, kDeflateLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::bad_alloc();
  // The bound holds a whole stream; the sync flush's empty block needs a few bytes more.
  piece.deflated.resize(qsizetype(deflateBound(&z, uLong(plain.size()))) + 16);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.next_out = reinterpret_cast<Bytef*>(piece.deflated.data());
  z.avail_out = uInt(piece.deflated.size());
  qsizetype left = plain.size();
  int result = Z_OK;
  do {
    // zlib counts its input in a uInt, so a large piece is fed in steps of at most 2147483647
    // bytes: 3000000000 bytes take two. An empty piece still passes through once, so that an empty
    // last piece closes the stream.
    const uInt step = uInt(std::min<qsizetype>(left, std::numeric_limits<uInt>::max() / 2));
    z.avail_in = step;
    left -= step;
    // Only a piece's final step flushes. Of three pieces, 0 and 1 end with a sync flush and 2
    // finishes the stream; finishing earlier would make a reader stop there and lose the rest.
    const int flush = left > 0 ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH;
    result = deflate(&z, flush);
    while (result == Z_OK && z.avail_out == 0) {
      // Past the bound (it cannot be): more room, and on.
      const qsizetype done = piece.deflated.size();
      piece.deflated.resize(done * 2);
      z.next_out = reinterpret_cast<Bytef*>(piece.deflated.data() + done);
      z.avail_out = uInt(piece.deflated.size() - done);
      result = deflate(&z, flush);
    }
  } while (left > 0 && result == Z_OK);
  piece.deflated.resize(qsizetype(z.total_out));
  deflateEnd(&z);
  // Checked after deflateEnd, so that the throw does not leak zlib's state.
  if (result != (last ? Z_STREAM_END : Z_OK)) throw std::bad_alloc();
  piece.crc =
      uint32_t(crc32_z(0, reinterpret_cast<const Bytef*>(plain.data()), z_size_t(plain.size())));
  piece.plainSize = uint64_t(plain.size());
}

bool DeflatedPieces::Sum(uint32_t& crc, uint32_t& plainSize, uint32_t& deflatedSize) const {
  uLong sum = 0;
  uint64_t plain = 0, deflated = 0;
  for (const Piece& p : pieces_) {
    // Joins the CRCs without reading the contents again, which needs the length of the piece being
    // added and the pieces in order. Starting from 0, the CRC of nothing, pieces of 100 and 50
    // bytes give the CRC of all 150.
    sum = crc32_combine(sum, p.crc, z_off_t(p.plainSize));
    plain += p.plainSize;
    deflated += uint64_t(p.deflated.size());
  }
  // The largest 32-bit value is refused too, as it marks the 64-bit extension. The outputs are
  // left untouched on failure.
  if (plain >= 0xFFFFFFFF || deflated >= 0xFFFFFFFF) return false;
  crc = uint32_t(sum);
  plainSize = uint32_t(plain);
  deflatedSize = uint32_t(deflated);
  return true;
}

std::optional<QByteArray> ZipEntry(QByteArrayView zip, QByteArrayView name) {
  const std::optional<std::vector<Entry>> entries = Entries(zip);
  if (!entries) return std::nullopt;
  const Entry* e = Find(*entries, name);
  if (!e) return std::nullopt;
  const QByteArrayView data = zip.sliced(e->data, e->deflatedSize);
  if (e->method == 0)
    return e->deflatedSize == e->plainSize ? std::optional<QByteArray>(data.toByteArray())
                                           : std::nullopt;
  if (e->method != Z_DEFLATED) return std::nullopt;
  QByteArray plain(qsizetype(e->plainSize), Qt::Uninitialized);
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return std::nullopt;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = uInt(data.size());
  z.next_out = reinterpret_cast<Bytef*>(plain.data());
  z.avail_out = uInt(plain.size());
  // One call must do it all: the buffer is exactly the size the directory tells, so a longer
  // stream does not reach its end and a shorter one fails the total_out test.
  const int result = inflate(&z, Z_FINISH);
  const bool whole = result == Z_STREAM_END && z.total_out == e->plainSize &&
                     crc32_z(0, reinterpret_cast<const Bytef*>(plain.constData()),
                             z_size_t(plain.size())) == e->crc;
  inflateEnd(&z);
  if (!whole) return std::nullopt;
  return plain;
}

std::optional<QByteArray> ZipReplaced(QByteArrayView zip, QByteArrayView name,
                                      const DeflatedPieces& contents) {
  const std::optional<std::vector<Entry>> entries = Entries(zip);
  if (!entries || !Find(*entries, name)) return std::nullopt;
  uint32_t crc = 0, plainSize = 0, deflatedSize = 0;
  if (!contents.Sum(crc, plainSize, deflatedSize)) return std::nullopt;
  // Does not subtract the replaced entry's old bytes: an archive of 10000 bytes and 500 new ones
  // reserve 10500. Staying below the 32-bit limit also keeps the offsets written below in range.
  const uint64_t bound = uint64_t(zip.size()) + deflatedSize;
  if (bound >= 0xFFFFFFFF) return std::nullopt;
  QByteArray out;
  out.reserve(qsizetype(bound));
  // Where each local record starts, in directory order; the second loop reads it by the same
  // index.
  std::vector<uint32_t> offsets;
  // The local records: each entry's header anew (sizes and CRC in it, no extra field) and its
  // stored bytes.
  for (const Entry& e : *entries) {
    const bool replaced = e.name == name;
    offsets.push_back(uint32_t(out.size()));
    Put32(out, kLocalSignature);
    Put16(out, Read16(zip, e.central + 6));                         // version needed
    // Taken from the directory, with the flag cleared: the CRC and sizes now stand in this header
    // and no descriptor is written after the data.
    Put16(out, Read16(zip, e.central + 8) & ~kDataDescriptorFlag);  // flags
    Put16(out, replaced ? uint32_t(Z_DEFLATED) : e.method);
    Put32(out, Read32(zip, e.central + 12));  // time and date
    Put32(out, replaced ? crc : e.crc);
    Put32(out, replaced ? deflatedSize : e.deflatedSize);
    Put32(out, replaced ? plainSize : e.plainSize);
    Put16(out, uint32_t(e.name.size()));
    Put16(out, 0);
    out.append(e.name);
    if (replaced)
      for (int i = 0; i < contents.Count(); ++i) out.append(contents.Deflated(i));
    else
      out.append(zip.sliced(e.data, e.deflatedSize));
  }
  const uint32_t directory = uint32_t(out.size());
  // Repeats the choices of the first loop, since a directory record must agree with its local
  // header.
  for (size_t i = 0; i < entries->size(); ++i) {
    const Entry& e = (*entries)[i];
    const bool replaced = e.name == name;
    Put32(out, kCentralSignature);
    Put16(out, Read16(zip, e.central + 4));  // version made by
    Put16(out, Read16(zip, e.central + 6));
    Put16(out, Read16(zip, e.central + 8) & ~kDataDescriptorFlag);
    Put16(out, replaced ? uint32_t(Z_DEFLATED) : e.method);
    Put32(out, Read32(zip, e.central + 12));
    Put32(out, replaced ? crc : e.crc);
    Put32(out, replaced ? deflatedSize : e.deflatedSize);
    Put32(out, replaced ? plainSize : e.plainSize);
    Put16(out, uint32_t(e.name.size()));
    Put16(out, 0);                            // extra field
    Put16(out, 0);                            // comment
    Put16(out, 0);                            // disk
    Put16(out, Read16(zip, e.central + 36));  // internal attributes
    Put32(out, Read32(zip, e.central + 38));  // external attributes
    Put32(out, offsets[i]);
    out.append(e.name);
  }
  const uint32_t directorySize = uint32_t(out.size()) - directory;
  Put32(out, kEndSignature);
  Put16(out, 0);
  Put16(out, 0);
  // Fits 16 bits, because the number of entries was itself read from a 16-bit field.
  Put16(out, uint32_t(entries->size()));
  Put16(out, uint32_t(entries->size()));
  Put32(out, directorySize);
  Put32(out, directory);
  Put16(out, 0);
  return out;
}
