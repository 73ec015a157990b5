#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <QByteArray>
#include <QString>

// The messages that wait for the broker, oldest first, bounded in number. Kept in a directory they
// outlive a restart of the program (or its crash): every message appended is in the file at once
// (in the system's cache), and Sync brings the file to the disk. Messages leave from the front
// once the broker has acknowledged them; a restart gives back every message not removed, so a
// message may be sent twice (after a crash between its acknowledgement and the next Sync) but is
// never lost. The newest messages held are kept in memory as well (up to RecentBytes of them), so
// reading what was just appended, as sending it does, costs no read of the file. Not thread-safe:
// one thread uses it.
//
// On the disk: "journal" holds the messages one after the other, each as a 4-byte little-endian
// length, a 4-byte little-endian check (FNV-1a of the bytes) and the bytes; "journal.head" holds
// where the first message not removed starts. A message cut short or damaged at the end of the file
// (a crash part way through an append) is dropped on opening, together with anything after it.
// "journal.lock" keeps a second program from using the same directory at the same time.
class MessageJournal
{
public:
    // A journal on the disk keeps its newest messages in memory too, as long as they are no more
    // than this many bytes together: a few seconds of records, what the broker is being sent.
    static constexpr size_t RecentBytes = 1024 * 1024;

    // In memory only: nothing outlives the program.
    explicit MessageJournal(size_t bound);
    // Opens the journal in directory, creating the directory and its files when missing. On failure
    // (the directory cannot be made or written, or another program holds its lock) returns nullptr
    // and sets error to a text for the operator that names the directory and the reason.
    static std::unique_ptr<MessageJournal> Open(const QString& directory, size_t bound, QString& error);
    ~MessageJournal();
    MessageJournal(const MessageJournal&) = delete;
    MessageJournal& operator=(const MessageJournal&) = delete;

    enum class AppendResult
    {
        Appended,
        Full,  // Size() >= Bound() (a restart keeps all it finds): nothing was written
        Failed // the write failed (see LastError); nothing was kept
    };
    AppendResult Append(const QByteArray& message);
    // Appends the messages in order, all of them with one write, as many as the bound leaves room
    // for; appended tells how many. Appended when that is all of them; otherwise why the next one
    // was not: Full, or Failed (see LastError; when the write itself failed none was kept).
    AppendResult Append(std::span<const QByteArray> messages, size_t& appended);

    // Messages held, and how many it holds at most.
    size_t Size() const;
    size_t Bound() const { return MaxMessages; }
    // Up to count messages in order, starting at the one index places from the front (0: the
    // oldest). Fewer when fewer are held.
    std::vector<QByteArray> Read(size_t index, size_t count);
    // Removes the count oldest messages (at most Size()).
    void Remove(size_t count);

    // Brings the messages appended and removed since the last call to the disk; an error text
    // naming the file when that fails. Nothing to do in memory.
    std::optional<QString> Sync();
    // Something was appended or removed since the last Sync.
    bool Dirty() const { return Changed; }
    // Why the last append, read or sync failed.
    const QString& LastError() const { return Error; }
    // The directory, or empty in memory.
    const QString& Directory() const { return Dir; }

private:
    MessageJournal(size_t bound, QString directory);
    bool Load(QString& error);
    void Compact();
    // These return what failed ("write \"<file>\": <reason>"), or an empty text.
    QString WriteHead(uint64_t offset);
    QString Reset();
    bool Rewrite();
    uint64_t Head() const;
    void KeepRecent(std::span<const QByteArray> appended);

    const size_t MaxMessages;
    const QString Dir;
    bool Changed = false;
    QString Error;
    // In memory only.
    std::deque<QByteArray> Memory;
    // On the disk: descriptors, and where each message held starts in "journal" (its header).
    int JournalFd = -1;
    int HeadFd = -1;
    int LockFd = -1;
    std::deque<uint64_t> Offsets;
    // The newest messages held, the last Recent.size() of Offsets, RecentSize bytes together.
    std::deque<QByteArray> Recent;
    size_t RecentSize = 0;
    uint64_t End = 0; // the end of the last message
    // Stored in the header of "journal" and with the head: a head only counts for the file it was
    // written for, so one left from before a compaction is never read against the new file.
    uint64_t Generation = 0;
    bool HeadStale = false;   // the last write of the head failed; Sync writes it again
    uint64_t NextRewrite = 0; // after a failed rewrite, the bytes removed must reach this first
};
