// The data file of a desktop table: a 512-byte header, the schema block, then a log of record
// frames. Each write is one frame; a frame cut off at the end of the file was never
// acknowledged and is dropped, a bad frame before good ones is damage. RODAVADU tables are plain
// text instead, written anew on every change.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "recordstore.h"
#include "ulmex_abi.h"

namespace ulx {

// The most fields and record bytes a table, or a cursor's view of one, may have.
constexpr std::uint16_t kMaxRecordSize = 32750;
constexpr std::size_t kMaxFields = 255;

class TableLock;

struct TableSchema {
    std::uint16_t driver = DRIVER_SELVANE;
    std::vector<FLDDesc> fields; // physical, offsets consecutive from the driver's start
    std::vector<IDXDesc> indexes;
    std::vector<VCHKDesc> checks;
    std::vector<RINTDesc> refs;
    std::string langDriver;
    std::uint16_t RecordSize() const;
};

// What tells a file apart from its later versions: a rename or a write changes it.
struct FileStamp {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modified = 0;
    bool operator==(const FileStamp&) const = default;
};
FileStamp StampOf(const std::string& path);
// Whether no later write can leave a file with this stamp: its modification time lies so far
// back that a write now gets a later one, however coarse the file system's clock.
bool StampSettled(const FileStamp& stamp);

// What a data file holds after its log has been replayed.
struct TableImage {
    TableSchema schema;
    std::uint32_t tag = 0;
    std::uint32_t nextAutoinc = 1;
    std::uint64_t nextSequence = 1;
    std::uint32_t nextId = 1;
    RecordStore records;
    std::uint64_t goodEnd = 0;   // where the next frame goes
    std::uint64_t deadBytes = 0; // bytes of frames no longer current
    FileStamp stamp;             // the file as it was read or last left by this process
};

enum FrameOp : std::uint8_t { kFramePut = 1, kFrameDelete = 2, kFrameEmpty = 3, kFrameAutoinc = 4 };

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0);

// What the record log and the BLOB side file share: frames that begin with a magic word, hold
// their payload's length at a fixed place and end in a CRC-32 of everything before it.
struct FrameShape {
    std::uint32_t magic;
    std::size_t lengthAt;
    std::size_t overhead; // all but the payload
};
// The size of the whole good frame at p with at most avail bytes, else 0.
std::size_t GoodFrameSize(const FrameShape& shape, const std::uint8_t* p, std::size_t avail);
// Whether a good frame starts anywhere behind a bad one at from: the bad one is then damage,
// not the end of a write that a kill cut off.
bool GoodFrameFollows(const FrameShape& shape, const std::uint8_t* data, std::size_t from,
                      std::size_t size);

// Checks a schema read from disk or given by a caller and sets the field offsets' order.
DBIResult ValidateSchema(const TableSchema& schema);
// Replays a whole file image of either form; 0x2101, 0x2102 or 0x2105 when it is damaged.
DBIResult ParseTableImage(const std::uint8_t* data, std::size_t size, TableImage& image);
// A complete file: header, schema, then one frame per live record; RODAVADU's text.
std::vector<std::uint8_t> SerializeTable(TableImage& image);
std::vector<std::uint8_t> EncodeFrame(std::uint64_t sequence, std::uint32_t id, FrameOp op,
                                      const std::uint8_t* payload, std::uint32_t length);
// The same frame at the end of out.
void AppendFrame(std::vector<std::uint8_t>& out, std::uint64_t sequence, std::uint32_t id,
                 FrameOp op, const std::uint8_t* payload, std::uint32_t length);

// One write not yet applied to an image's records.
enum class Existing : std::uint8_t { kLookUp, kNo, kYes };
struct PendingWrite {
    std::uint32_t id;
    FrameOp op;
    const std::uint8_t* record;            // for FRAME_PUT: the schema's record size
    Existing existing = Existing::kLookUp; // whether the image holds id, when the writer knows
};
// RODAVADU: the "~RODAVADU" line with the field definitions, then one fixed-width line per
// record, each ending in CRLF; pending, when given, is applied on the way.
std::vector<std::uint8_t> RodavaduText(const TableImage& image,
                                       const PendingWrite* pending = nullptr);
DBIResult ParseRodavaduText(const std::uint8_t* data, std::size_t size, TableImage& image);
// Whether a record can be a line of RODAVADU's text: no line breaks, numbers and dates in form.
bool ValidRodavaduRecord(const TableSchema& schema, const std::uint8_t* record);

// THE way a table file is replaced as a whole (creation, compaction, restructuring, index
// changes, RODAVADU writes): the complete file for image is written beside path, flushed and
// renamed over it, so that a killed process leaves the old table or the new one. Resets the
// image's log positions to the new file. With the table open for writing in this process, use
// TableWriter::rewrite, which closes and reopens the log around the rename.
// Without durable, nothing is flushed: a temporary table's file, which goes with its process.
DBIResult RewriteTableFile(const std::string& path, TableImage& image, TableLock* follow = nullptr,
                           bool durable = true);
// A file written in pieces beside path ("path.new") and renamed over it once it is complete
// and flushed (Commit): a killed process leaves the old file or the new one. A write lock given
// to Commit moves onto the new file before it takes the name, so that the name is never
// unlocked meanwhile. A file not committed is removed. A file that need not be durable is
// renamed without a flush.
class ReplacementFile {
public:
    explicit ReplacementFile(std::string path, bool durable = true)
        : path_(std::move(path)), durable_(durable) {}
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;
    ~ReplacementFile();
    DBIResult Open();
    DBIResult Write(const std::uint8_t* data, std::size_t size);
    DBIResult Commit(TableLock* follow = nullptr);

private:
    std::string path_;
    bool durable_;
    int fd_ = -1;
    bool ok_ = true;
};
// The whole of a ReplacementFile at once.
DBIResult WriteFileAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes,
                              TableLock* follow = nullptr, bool durable = true);
// Renames a closed table file over another, flushing the rename through.
DBIResult ReplaceTableFile(const std::string& from, const std::string& to);
// Reads and replays a table file and notes its stamp; 0x2728 when it cannot be read.
DBIResult LoadTableFile(const std::string& path, TableImage& image);

// The open data file of a writer: frames go at the end of the good part.
class TableLog {
public:
    TableLog() = default;
    TableLog(const TableLog&) = delete;
    TableLog& operator=(const TableLog&) = delete;
    ~TableLog();
    // Opens the file for frames after goodEnd, cutting what lies past it; size, when the
    // caller has just read it under the table's lock, spares looking again. A descriptor of
    // the file given (one the caller keeps open and closes) is written through instead.
    DBIResult Open(const std::string& path, std::uint64_t goodEnd,
                   std::uint64_t size = kUnknownSize, int fileFd = -1);
    static constexpr std::uint64_t kUnknownSize = ~std::uint64_t{0};
    // A batched frame waits in memory; any other frame is written with what waits before it.
    DBIResult Append(const std::vector<std::uint8_t>& frame, bool batched = false);
    // Writes what waits, then closes.
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    static void SetSyncMode(bool sync);
    // Writes the frames that wait; 0x2503 when they do not fit (they wait on).
    DBIResult Flush();
    // Forgets the frames that wait, after a Flush that failed.
    void DropWaiting();

private:
    int fd_ = -1;
    bool ownsFd_ = false;
    std::uint32_t pid_ = 0; // a child forked from the writer writes nothing through it
    std::uint64_t end_ = 0; // where the next frame goes, the frames waiting included
    std::vector<std::uint8_t> waiting_;
};

// A fresh name "~ulx<pid>_<n>" for a temporary table, without extension.
std::string UniqueTempName();
// Whether a file is named as a temporary table's file is, by which the removal of those whose
// process has ended goes.
bool TemporaryTableFileName(const std::string& fileName);
// Removes the files of temporary tables whose process has ended (when PRIV opens over dir).
void RemoveStaleTempTables(const std::string& dir);
// The private directory of a process under a root, "ulmex-<pid>".
std::string PrivateDirName(std::uint32_t pid);
// Removes the private directories a dead process left under a root.
void RemoveStaleProcessDirs(const std::string& root);

class TablePresence;

// The write lock of a table, held by one process at a time while it has the table open for
// writing. Natively an exclusive lock on one byte of the data file itself (a lock of this open
// file description, far past any data), tied to the process that took it: a child forked
// from it does not hold it, and no file that can be removed beside the table stands for it. On
// Windows an exclusive lock on byte 0 of the lock file "name.ext.lck", which cannot be created
// anew while its holder has it open.
class TableLock {
public:
    TableLock() = default;
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;
    TableLock& operator=(TableLock&& other) noexcept;
    ~TableLock();
    // 0x2A0B when another process holds the lock, 0x2504 without a free file descriptor, 0x2904
    // for a file that cannot be written, 0x2728 for none. With stamp, the table file's stamp
    // as the lock found it. Natively the lock lies on the descriptor of through (this process's
    // presence on the table) when it has one open for writing, which it then must outlive; a
    // presence on a file that no longer is the one at the path is taken anew on that one.
    DBIResult Acquire(const std::string& tablePath, FileStamp* stamp = nullptr,
                      TablePresence* through = nullptr);
    // With along, that presence is dropped too: natively in the same call when the lock lies on
    // its descriptor.
    void Release(TablePresence* along = nullptr);
    // Whether this process (not a child forked from it) holds the lock.
    bool Held() const;
    // Natively the locked data file's descriptor while held, which the log writes through;
    // -1 on Windows, whose lock lies on a file of its own.
    int DataFd() const;
    // The lock onto fd, a complete new data file about to be renamed over the table: before the
    // rename (Lock) and after it (Adopt, which lets go of the old file).
    DBIResult LockReplacement(int fd);
    void AdoptReplacement(int fd);

private:
    std::string path_;
    std::intptr_t handle_ = -1; // a descriptor, or a HANDLE on Windows
    std::uint32_t pid_ = 0;
    bool borrowed_ = false; // the descriptor is a presence's: released by unlocking, not closing
};

// The presence of this process on a table it has open: natively a shared lock on another byte of
// the data file, so that another process can tell that it is open here (OpenElsewhere) before
// it deletes or renames it. A table whose presence the process cannot take (no descriptor
// left) is still opened. The descriptor stays open between a Drop and the next Hold, so that a
// table kept in memory is present again with one call. Windows keeps no presence.
class TablePresence {
public:
    TablePresence() = default;
    TablePresence(const TablePresence&) = delete;
    TablePresence& operator=(const TablePresence&) = delete;
    ~TablePresence();
    // Present on the descriptor kept from before when there is one: whether it still is the
    // file at the path is for whoever looks at the file next to tell (a stamp's inode differs).
    void Hold(const std::string& tablePath);
    // Present on the file now at the path, through a descriptor opened anew.
    void Reopen(const std::string& tablePath);
    // Lets go of the presence; the descriptor stays for the next Hold.
    void Drop();

private:
    friend class TableLock;
    friend bool OpenElsewhere(const std::string& tablePath, const TablePresence* mine,
                              bool writesHere);
    bool Mine() const;
    void Close();
    int fd_ = -1;
    std::uint32_t pid_ = 0;
    bool held_ = false;
    bool writable_ = false; // opened for writing: the write lock can lie on it
    FileStamp file_;        // the file it is open on (device and inode)
};
// Whether another process has the table open (its presence or its write lock); mine is this
// process's presence on it, if any, and writesHere tells that this process holds its write lock.
bool OpenElsewhere(const std::string& tablePath, const TablePresence* mine,
                   bool writesHere = false);

// The write side of a table this process has open for writing: the lock, the log and the
// rewrites. Compaction runs before a write when dead frames exceed half the file and 1 MB.
class TableWriter {
public:
    // Takes over an image of the file read anew, or throws and leaves everything as it was.
    using Adopt = std::function<void(TableImage& fresh)>;
    // Takes the lock; a file another process changed since image was read is read again and
    // handed to adopt. When reading or adopting fails, the lock is let go.
    DBIResult Open(const std::string& path, const TableImage& image, const Adopt& adopt);
    // Notes the file as this process leaves it (the image's stamp is the file's then); the lock
    // stays until Close.
    void Leave(TableImage& image);
    // Leave, then lets go of the lock; with along, that presence is dropped too (see
    // TableLock::Release).
    void Close(TableImage& image, TablePresence* along = nullptr);
    bool IsOpen() const { return lock_.Held(); }
    // One acknowledged write, before it is applied to image.records: a frame at the end of the
    // log, or RODAVADU's file written anew.
    // A batched frame may wait in memory until EndBatch.
    DBIResult Write(TableImage& image, const PendingWrite& w, bool batched = false);
    // Writes the batched frames that wait. When that fails they are dropped and the file is
    // read again and handed to adopt, so that the view holds what the file holds.
    DBIResult EndBatch(const TableImage& image, const Adopt& adopt);
    // rewriteTableFile for the table held; also compaction on request.
    DBIResult Rewrite(TableImage& image);
    // Moves the held table file to another name, its lock with it.
    DBIResult MoveTo(const std::string& path, TableImage& image);
    // The writes of a table that no other process reads and that goes with its process (a
    // temporary one) reach no file while it is held in memory: its image is what counts, the
    // file (as it was created) only once the table is made permanent. Such a writer reads
    // nothing again. Set while the writer is closed.
    void HoldInMemory(bool hold) { inMemory_ = hold; }
    // Writes a table held in memory out as a whole into its file, flushed, and every later write
    // of it as any table's; nothing for any other table.
    DBIResult WriteOut(TableImage& image);
    const std::string& Path() const { return path_; }
    // The process's presence on the table, taken again on the file each rewrite puts there.
    void FollowPresence(TablePresence* presence) { presence_ = presence; }

private:
    DBIResult OpenHeld(const std::string& path, const FileStamp& now, const TableImage& image,
                       const Adopt& adopt);
    DBIResult OpenLog(std::uint64_t goodEnd, std::uint64_t size = TableLog::kUnknownSize);
    // rc of a replacement of the table's file, after which the presence moves onto the new one.
    DBIResult Replaced(DBIResult rc);

    std::string path_;
    TableLock lock_;
    TableLog log_;
    TablePresence* presence_ = nullptr;
    bool inMemory_ = false;
    // The image's stamp is the file's: nothing was written since Open found them equal, so
    // Close need not look at the file again.
    bool stampHolds_ = false;
    std::vector<std::uint8_t> frame_; // the frame being written
};

} // namespace ulx
