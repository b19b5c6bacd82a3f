// Servers and their connections: login, databases, batches, transactions, procedures and
// text values, run on SQLite through the front end.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "db.h"
#include "oracle.h"
#include "oskarine.h"

namespace sqlsim {

// The mutex is recursive, so a thread that holds it may enter code that locks it again. As a local
// static it is built at its first use, whatever the order in which other globals are set up.
std::recursive_mutex& CoreMutex() {
    static std::recursive_mutex m;
    return m;
}

[[noreturn]] void Raise(int number, int severity, std::string text, bool abortTran) {
    ServerError e;
    e.msg = {number, severity, 1, std::move(text), "", 1};
    e.abortTran = abortTran;
    throw e;
}

// The 16 bytes are little-endian: the object in 0 to 3, the column in 4 and 5, two zero bytes, and
// the rowid in 8 to 15. Object 258 with column 3 starts 02 01 00 00 03 00 00 00.
std::string TextPointer::Bytes() const {
    std::string out(16, '\0');
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((object >> (8 * i)) & 0xFF);
    for (int i = 0; i < 2; ++i) out[4 + i] = static_cast<char>((column >> (8 * i)) & 0xFF);
    for (int i = 0; i < 8; ++i)
        out[8 + i] = static_cast<char>((static_cast<std::uint64_t>(rowid) >> (8 * i)) & 0xFF);
    return out;
}

// Undoes Bytes. Only the length is checked here; whether the object and column are those of the
// statement is for ReadText and ResolveTextTarget to compare.
std::optional<TextPointer> TextPointer::Parse(const std::string& b) {
    if (b.size() != 16) return std::nullopt;
    auto byte = [&](int i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(b[i])); };
    TextPointer p;
    for (int i = 0; i < 4; ++i) p.object |= static_cast<std::uint32_t>(byte(i) << (8 * i));
    for (int i = 0; i < 2; ++i)
        p.column = static_cast<std::uint16_t>(p.column | (byte(4 + i) << (8 * i)));
    std::uint64_t row = 0;
    for (int i = 0; i < 8; ++i) row |= byte(8 + i) << (8 * i);
    p.rowid = static_cast<std::int64_t>(row);
    return p;
}

// Sets the rows up for a new list of columns. textSlot_ gives each TEXT or IMAGE column its place
// among the text references of a row and the others -1: for int, text, image it holds -1, 0, 1 and
// textWidth_ ends at 2.
void RowSet::Reset(const std::vector<Column>& columns) {
    bytes_.Clear();
    ends_.Clear();
    texts_.clear();
    textSlot_.clear();
    textWidth_ = column_ = rows_ = 0;
    width_ = columns.size();
    for (const Column& c : columns)
        textSlot_.push_back(c.type.IsTextOrImage() ? static_cast<int>(textWidth_++) : -1);
}

// Counted in bytes over the three buffers, so that KeepRows can tell which of two row sets holds
// more memory.
std::size_t RowSet::Capacity() const {
    return bytes_.Capacity() + ends_.Capacity() * sizeof(std::size_t) +
           texts_.capacity() * sizeof(TextRef);
}

// Gives a cell of a TEXT or IMAGE column an empty reference, so that the references stay in step
// with the cells even when no pointer is set for one.
void RowSet::PlacedText() {
    if (textSlot_[column_] >= 0) texts_.emplace_back();
}

// Fills the reference that was appended last. The call therefore has to follow its cell at once,
// before another TEXT or IMAGE cell is added.
void RowSet::SetText(TextRef text) {
    texts_.back() = std::move(text);
}

namespace {

// The high byte comes first, unlike in a text pointer: 258 ends in 01 02. Compared byte by byte,
// later timestamps then sort after earlier ones.
std::string TsBytes(std::int64_t n) {
    std::string b(8, '\0');
    for (int i = 0; i < 8; ++i)
        b[7 - i] = static_cast<char>((static_cast<std::uint64_t>(n) >> (8 * i)) & 0xFF);
    return b;
}

std::string Upper(std::string s) {
    for (auto& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

const std::set<std::string, std::less<>> kStatementStarts = {
    "SELECT",   "INSERT", "UPDATE", "DELETE", "CREATE", "DROP",    "BEGIN",    "COMMIT",
    "ROLLBACK", "SAVE",   "SET",    "USE",    "EXEC",   "EXECUTE", "READTEXT", "PRINT"};

// Whether an upper-case word is a keyword that starts a statement (asked of every word of every
// batch: sizes first, then the characters).
bool IsStatementStart(std::string_view up) {
    // The views point into the strings of kStatementStarts, which is constant and lives as long as
    // the program does.
    static const std::vector<std::string_view> kStarts(kStatementStarts.begin(),
                                                       kStatementStarts.end());
    return std::any_of(kStarts.begin(), kStarts.end(),
                       [up](std::string_view k) { return k.size() == up.size() && k == up; });
}

// An identifier token in upper case, written into `room`; empty for any other token and for a
// name longer than every keyword the splitting looks for.
std::string_view UpperKeyword(const Tok& t, char (&room)[9]) {
    // The room of 9 admits names of up to 8 characters, the length of ROLLBACK and READTEXT. The
    // answer is a view into the caller's buffer, so it is good only until that buffer is written
    // again.
    if (t.kind != Tok::kIdent || t.text.size() >= sizeof room) return {};
    for (std::size_t k = 0; k < t.text.size(); ++k)
        room[k] = static_cast<char>(std::toupper(static_cast<unsigned char>(t.text[k])));
    return {room, t.text.size()};
}

// Splits a batch at ';' and at statement keywords at the top level.
std::vector<Piece> SplitBatch(const std::string& text, std::vector<Tok> tokens) {
    std::vector<Piece> out;
    std::vector<Tok> current;
    current.reserve(tokens.size());
    std::size_t start = 0;
    int depth = 0;
    std::string kind;
    bool sourceSeen = false; // an INSERT's VALUES or SELECT
    // Closes the statement collected so far. The end token it adds stands at the end of the
    // piece's source text; the parsers stop at it, and BatchCache::Kept works out from it where
    // the piece began. With no tokens collected there is no piece, so ";;" adds nothing.
    auto flush = [&](std::size_t end) {
        if (!current.empty()) {
            Tok e;
            e.pos = end;
            current.push_back(e);
            out.push_back({std::move(current), text.substr(start, end - start)});
        }
        current.clear();
        kind.clear();
        sourceSeen = false;
    };
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        Tok& t = tokens[i];
        if (t.kind == Tok::kEnd) break;
        // In "exec p;2" the ';' belongs to the procedure's number: it stands between an identifier
        // and a number, so it does not end the statement.
        bool groupSuffix = t.Op(";") && !current.empty() && current.back().kind == Tok::kIdent &&
                           i + 1 < tokens.size() && tokens[i + 1].kind == Tok::kNumber;
        if (t.Op(";") && depth == 0 && !groupSuffix) {
            flush(t.pos);
            start = t.pos + 1;
            continue;
        }
        char room[9];
        const std::string_view up = UpperKeyword(t, room);
        // A keyword inside parentheses, such as a subquery's SELECT, does not split, and neither
        // does the first word of a piece.
        bool starts = depth == 0 && !current.empty() && IsStatementStart(up);
        if (starts) {
            const Tok& prev = current.back();
            // A SELECT that continues a statement: after UNION or UNION ALL, as the source of an
            // INSERT, or as the body of a CREATE VIEW.
            if (up == "SELECT" && (prev.Is("UNION") || prev.Is("ALL") ||
                                   (kind == "INSERT" && !sourceSeen) || kind == "CREATE"))
                starts = false;
            // The SET of "UPDATE t SET a = 1" is part of the UPDATE and not an option statement.
            if (up == "SET" && kind == "UPDATE") starts = false;
            // After ON these words name an action of a constraint, as in "ON DELETE CASCADE".
            if ((up == "DELETE" || up == "UPDATE") && prev.Is("ON")) starts = false;
        }
        if (starts) {
            flush(t.pos);
            start = t.pos;
        }
        // This comes after the flush above, so the word that opens a new piece also gives that
        // piece its kind.
        if (current.empty()) kind = up;
        // Once an INSERT has its source, the next SELECT is a statement of its own: "INSERT t
        // SELECT a FROM b SELECT c FROM d" splits before the second SELECT.
        if (up == "SELECT" || up == "VALUES") sourceSeen = true;
        if (t.Op("(")) ++depth;
        if (t.Op(")")) --depth;
        current.push_back(std::move(t));
    }
    flush(text.size());
    return out;
}

// Tokens whose wire bytes are the stored text or bytes themselves.
bool WireIsText(int token) {
    return token == kTokChar || token == kTokVarchar || token == kTokText || token == kTokBinary ||
           token == kTokVarbinary || token == kTokImage;
}

// Errors the server finds while it compiles a batch, before any statement runs.
bool IsCompileError(int number) {
    static const std::set<int> kCompileErrors = {102, 105, 137, 156, 170, 207, 208, 257};
    return kCompileErrors.count(number) > 0;
}

// Tells whether the text may hold a password. Procedure then logs "***" in place of the source.
// The call counts with EXEC or EXECUTE before it or without.
bool PasswordStatement(const std::vector<Tok>& t) {
    return !t.empty() && (t[0].Is("sp_addlogin") || t[0].Is("sp_password") ||
                          ((t[0].Is("EXEC") || t[0].Is("EXECUTE")) && t.size() > 1 &&
                           (t[1].Is("sp_addlogin") || t[1].Is("sp_password"))));
}

// The class that fault rules and deny rules are matched against. The list has to hold a token.
// Keywords are tested first, because the last test takes a bare identifier as a procedure call; a
// first token of another kind, such as a quoted name, gives "other".
std::string StatementClass(const std::vector<Tok>& t) {
    const Tok& f = t[0];
    if (f.Is("SELECT")) return "select";
    if (f.Is("INSERT")) return "insert";
    if (f.Is("UPDATE")) return "update";
    if (f.Is("DELETE")) return "delete";
    if (f.Is("CREATE") || f.Is("DROP")) return "ddl";
    if (f.Is("COMMIT")) return "commit";
    if (f.Is("ROLLBACK")) return "rollback";
    if (f.Is("SAVE")) return "savepoint";
    if (f.Is("BEGIN")) return "begin";
    if (f.Is("READTEXT")) return "blob-read";
    if (f.Is("EXEC") || f.Is("EXECUTE") || f.kind == Tok::kIdent) return "rpc";
    return "other";
}

} // namespace

namespace {

// A literal a kept batch reads anew from a text: a number or a '...' string.
bool IsSlot(const Tok& t) {
    return t.kind == Tok::kNumber || (t.kind == Tok::kString && !t.doubleQuoted);
}

// The end of the literal of this kind at i, its text in `text`; npos when none starts there. A
// number must start as the kept one did, with a digit or with a '.' (`dot`): what ends the token
// before it depends on that character alone.
std::size_t SlotEnd(const std::string& s, std::size_t i, Tok::Kind kind, bool dot,
                    std::string& text) {
    // The start must be of the kept kind, so ".5" does not stand in for "5", although both are
    // numbers.
    if (kind == Tok::kNumber) {
        if (!NumberStartsAt(s, i) || (s[i] == '.') != dot) return std::string::npos;
        const std::size_t end = NumberEnd(s, i);
        text.assign(s, i, end - i);
        return end;
    }
    if (i >= s.size() || s[i] != '\'') return std::string::npos;
    // QuotedText moves i past the closing quote, so i is then the end of the literal. An unclosed
    // string counts as no match here; the full tokenizing that follows raises its error.
    try {
        text = QuotedText(s, i, '\'');
        return i;
    } catch (LexError&) {
        return std::string::npos;
    }
}

// A text without what looks like its literals, so that texts that differ in their literals
// only share a key (a key only finds candidates: Kept decides).
std::string KeyOf(const std::string& s) {
    // For "select 12, 'ab' from t1" the key is "select , '' from t1": the number is left out
    // whole, the string keeps its two quotes, and the 1 of t1 stays.
    std::string key;
    key.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const char c = s[i];
        // Digits after a letter, a digit or an underscore belong to a name. Dropping them would
        // give t1 and t2 one key, and their batches would keep displacing each other.
        const bool wordBefore =
            i > 0 && (IsAlpha(s[i - 1]) || IsDigit(s[i - 1]) || s[i - 1] == '_');
        if (IsDigit(c) && !wordBefore) {
            while (i < s.size() && (IsDigit(s[i]) || s[i] == '.')) ++i;
            continue;
        }
        key += c;
        ++i;
        if (c != '\'') continue;
        // Runs to the closing quote, which is one with no second quote after it. A doubled quote
        // is stepped over as a pair, so 'it''s' is taken as one string; an unclosed string runs to
        // the end of the text.
        while (i < s.size() && !(s[i] == '\'' && (i + 1 == s.size() || s[i + 1] != '\'')))
            i += s[i] == '\'' ? 2 : 1;
        if (i < s.size()) key += s[i++];
    }
    return key;
}

} // namespace

std::vector<Piece> BatchCache::Split(const std::string& text) {
    return SplitBatch(text, Tokenize(text));
}

// Answers the statements of a batch, from a kept batch that differs in its literals alone when
// there is one. The caller gets pieces of its own, so changing them leaves the cache as it was.
std::vector<Piece> BatchCache::Pieces(const std::string& text) {
    if (text.size() > kLongest) return Split(text); // a long batch is seldom sent again
    std::string key = KeyOf(text);
    const auto found = entries_.find(key);
    // An equal key is not enough, as two different texts may share one. When Kept refuses, the
    // text is split in full and its entry takes the place of the old one.
    if (found != entries_.end())
        if (auto pieces = Kept(found->second, text)) {
            ++hits_;
            return std::move(*pieces);
        }
    // Tokenize may throw a LexError. Nothing has been stored by then, so a batch that cannot be
    // read leaves no entry.
    std::vector<Tok> tokens = Tokenize(text);
    Entry made = Made(text, tokens, SplitBatch(text, tokens));
    std::vector<Piece> pieces = made.pieces;
    // A full cache is emptied at once rather than entry by entry, which bounds its memory without
    // keeping an order of use.
    if (entries_.size() >= kCapacity) entries_.clear();
    entries_.insert_or_assign(std::move(key), std::move(made));
    return pieces;
}

BatchCache::Entry BatchCache::Made(const std::string& text, const std::vector<Tok>& tokens,
                                   const std::vector<Piece>& pieces) {
    // Cuts the text into fixed stretches with a literal between each two, so there is one stretch
    // more than there are slots: "a = 1, b = 'x'" gives "a = ", ", b = " and an empty last one.
    // The tokens and pieces have to come from this same text.
    Entry e;
    e.pieces = pieces;
    std::size_t at = 0;
    std::string literal;
    for (const Tok& t : tokens) {
        if (!IsSlot(t)) continue;
        const bool dot = text[t.pos] == '.';
        const std::size_t end = SlotEnd(text, t.pos, t.kind, dot, literal);
        e.between.push_back(text.substr(at, t.pos - at));
        e.slots.push_back({t.kind, dot, 0, 0, t.pos, end});
        at = end;
    }
    e.between.push_back(text.substr(at));
    // the pieces hold every literal token in the order of the text
    std::size_t next = 0;
    // Pairs each slot with its place in the pieces, so that Kept can put a new literal there
    // directly. The end tokens that the splitting added are passed over, as they stand for no
    // text.
    for (std::size_t p = 0; p < pieces.size(); ++p)
        for (std::size_t k = 0; k < pieces[p].tokens.size(); ++k)
            if (pieces[p].tokens[k].kind != Tok::kEnd && IsSlot(pieces[p].tokens[k])) {
                e.slots[next].piece = p;
                e.slots[next++].token = k;
            }
    return e;
}

// Walks the new text along the kept one: each stretch must match exactly, and each literal must be
// of the kept kind. The first difference answers nullopt, and so does text left over at the end.
// On success the tokens, positions and sources are those a fresh split would give.
std::optional<std::vector<Piece>> BatchCache::Kept(const Entry& e, const std::string& text) const {
    std::vector<std::string> literals(e.slots.size());
    std::vector<std::ptrdiff_t> growth(e.slots.size()); // each literal's length over the kept one
    std::size_t at = 0;
    for (std::size_t k = 0;; ++k) {
        if (text.compare(at, e.between[k].size(), e.between[k]) != 0) return std::nullopt;
        at += e.between[k].size();
        if (k == e.slots.size()) break;
        const Slot& slot = e.slots[k];
        const std::size_t end = SlotEnd(text, at, slot.kind, slot.dot, literals[k]);
        if (end == std::string::npos) return std::nullopt;
        // The growth is signed: 5 in the kept text and 1234 in the new one give 3, and the other
        // way round gives -3.
        growth[k] = static_cast<std::ptrdiff_t>(end - at) -
                    static_cast<std::ptrdiff_t>(slot.end - slot.begin);
        at = end;
    }
    if (at != text.size()) return std::nullopt;
    // A place in the kept text moves by the growth of every literal that ends at or before it.
    auto moved = [&](std::size_t place) {
        std::ptrdiff_t by = 0;
        // The slots are in the order of the text, so the sum stops at the first one that ends
        // after the place. The start of a literal is thus not moved by the literal's own growth.
        for (std::size_t k = 0; k < e.slots.size() && e.slots[k].end <= place; ++k) by += growth[k];
        return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(place) + by);
    };
    std::vector<Piece> pieces = e.pieces;
    for (std::size_t k = 0; k < e.slots.size(); ++k)
        pieces[e.slots[k].piece].tokens[e.slots[k].token].text = std::move(literals[k]);
    for (Piece& p : pieces) {
        // Both places are taken from the kept piece before the loop below moves its tokens. With
        // "select 1; select 2" kept and "select 100; select 2" sent, the second piece ran from 9
        // to 18; the growth of 2 moves it to 11 and 20, where its source is cut from the new text.
        const std::size_t end = p.tokens.back().pos, begin = end - p.source.size();
        for (Tok& t : p.tokens) t.pos = moved(t.pos);
        const std::size_t from = moved(begin);
        p.source = text.substr(from, moved(end) - from);
    }
    return pieces;
}

// ---- Core ---------------------------------------------------------------------------------

Core& Core::Get() {
    static Core core;
    return core;
}

// The connections and sessions are held by unique_ptr, and destroying them needs their complete
// types, which are known here.
Core::~Core() = default;

// The pointers lead into the registry's own vector and hold until Load replaces it.
std::vector<ServerDef*> Core::Servers() {
    EnsureLoaded();
    std::vector<ServerDef*> out;
    for (auto& s : servers_) out.push_back(&s);
    return out;
}

// Takes the session over. The name is read before the move empties the pointer. Since the vector
// holds pointers, the address handed back stays good while other sessions come and go, until
// CloseOracle or Reset.
ora::Session* Core::AddOracle(std::unique_ptr<ora::Session> session) {
    ++nextNumber_[session->Server().name];
    counters_[session->Server().name].logins++;
    oracle_.push_back(std::move(session));
    return oracle_.back().get();
}

void Core::CloseOracle(ora::Session* session) {
    std::erase_if(oracle_, [session](auto& p) { return p.get() == session; });
}

// Compares addresses and does not look behind the pointer, so it can be asked about a session that
// has been closed.
bool Core::AliveOracle(const ora::Session* session) const {
    return std::any_of(oracle_.begin(), oracle_.end(),
                       [session](auto& p) { return p.get() == session; });
}

ora::Session* Core::FindOracle(const std::string& server, int number) {
    for (auto& s : oracle_)
        if (s->Server().name == server && s->Number() == number) return s.get();
    return nullptr;
}

// Refuses while something is connected, because connections hold references into the list of
// servers that is replaced here. Setting loaded_ also keeps EnsureLoaded from reading the
// environment's file over this list.
void Core::Load(std::vector<ServerDef> servers) {
    if (!connections_.empty() || !oracle_.empty() || !osk::Attachments().empty())
        throw std::runtime_error("the registry cannot change while connections are open");
    servers_ = std::move(servers);
    loaded_ = true;
}

void Core::EnsureLoaded() {
    if (loaded_) return;
    // Set before the file is read, so a file that fails to parse is reported once and not read
    // again at each call. The list of servers then stays as it was.
    loaded_ = true;
    const char* path = std::getenv("SQLSIM_CONFIG");
    if (!path) return;
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    try {
        servers_ = ParseConfig(text.str(), std::filesystem::path(path).parent_path().string());
    } catch (ConfigError& e) {
        Log(kLogError, "", 0,
            "registry " + std::string(path) + " line " + std::to_string(e.line) + ": " + e.what);
    }
}

// Each server compares with its own rule for names, so case matters for one and not for another.
// The first match wins.
ServerDef* Core::Server(const std::string& name) {
    EnsureLoaded();
    for (auto& s : servers_)
        if (s.SameName(s.name, name)) return &s;
    return nullptr;
}

Connection* Core::Open(const std::string& serverName, const std::string& login,
                       const std::string& password, Message& error, bool& unknownServer) {
    unknownServer = false;
    ServerDef* s = Server(serverName);
    if (!s || s->Oracle() || s->Oskarine()) { // DB-Library reaches only the T-SQL servers
        unknownServer = true;
        return nullptr;
    }
    const UserDef* user = s->User(login);
    // An unknown login and a wrong password give the same error, and both are logged.
    if (!user || user->password != password) {
        error = {4002, 14, 1, "Login failed.", "", 1};
        Log(kLogError, s->name, 0, "4002 login failed for '" + login + "'");
        return nullptr;
    }
    // The connection is built with the next number, but the number is used up further down, once a
    // database is open. A failed attempt leaves it for the next login; the first connection of a
    // server gets 1.
    auto c = std::make_unique<Connection>(*s, user, nextNumber_[s->name] + 1, false);
    // No database handle means that neither the login's default database nor master could be
    // opened.
    if (!c->Db()) {
        error = {4062, 16, 1, "Cannot open user default database.", "", 1};
        return nullptr;
    }
    ++nextNumber_[s->name];
    connections_.push_back(std::move(c));
    counters_[s->name].logins++;
    return connections_.back().get();
}

// Erasing the entry destroys the connection, and its destructor rolls back what is open. The
// caller's pointer is dead afterwards, although Alive may still be asked about it.
void Core::Close(Connection* c) {
    std::erase_if(connections_, [c](auto& p) { return p.get() == c; });
    ++closings_;
}

bool Core::Alive(const Connection* c) const {
    return std::any_of(connections_.begin(), connections_.end(),
                       [c](auto& p) { return p.get() == c; });
}

Connection* Core::Find(const std::string& server, int number) {
    for (auto& c : connections_)
        if (c->Server().name == server && c->Number() == number) return c.get();
    return nullptr;
}

void Core::Reset() {
    // The connections go first: each holds a pointer to its server's counters, and its destructor
    // may count a rollback and write to the log. Clearing the counters before them would leave
    // those pointers dangling. The loaded servers stay.
    connections_.clear();
    ++closings_;
    oracle_.clear();
    osk::Attachments().clear();
    nextNumber_.clear();
    counters_.clear();
    LogRecords().clear();
    FaultClearAll();
    ClockReal();
}

// ---- Connection -----------------------------------------------------------------------------

Connection::Connection(ServerDef& server, const UserDef* login, int number, bool fixtureChannel)
    : textsize(server.textsize), fixture(fixtureChannel), server_(server), number_(number),
      login_(login ? login->login : "sa"), loginDef_(login),
      statements_(std::make_unique<StmtCache>()),
      translations_(std::make_unique<TranslationCache>()), batches_(std::make_unique<BatchCache>()),
      counters_(&Core::Get().CountersOf(server.name)) {
    // An order that cannot be parsed falls back to month, day, year.
    dateOrder = ParseDateOrder(server.dateformat).value_or(DateOrder::kMdy);
    std::vector<Message> ignored;
    // A login without a default database starts in master, and one whose default cannot be used
    // falls back to it. The messages are dropped; Core::Open tells a total failure by the missing
    // database handle.
    std::string db = login && !login->database.empty() ? login->database : "master";
    if (!Use(db, ignored) && db != "master") Use("master", ignored);
}

// The order matters: the open transaction is rolled back, then the kept statements are dropped,
// and only then is the handle closed. With statements still alive, sqlite3_close_v2 would put the
// real closing off and keep the file open.
Connection::~Connection() {
    CloseRollback();
    statements_->Clear();
    if (db_) sqlite3_close_v2(db_);
}

std::string Connection::LogName() const {
    return server_.name + "/" + std::to_string(number_);
}

// Takes back a row set that has been used, for its memory. The larger of the two is kept, and
// TakeRows hands it to the next query, which resets its content.
void Connection::KeepRows(RowSet rows) {
    if (rows.Capacity() > spareRows_.Capacity()) spareRows_ = std::move(rows);
}

RowSet Connection::TakeRows() {
    return std::exchange(spareRows_, {});
}

std::int64_t Connection::NextTimestamp() {
    return NextCounter(db_);
}

// Opens the file of a database and makes it the current one. The name has to be a known one, as
// Use has checked by then. The old connection is replaced only after the new file has opened, so a
// failed open leaves the connection where it was.
void Connection::OpenDatabase(const std::string& name) {
    const DatabaseDef* def = server_.Database(name);
    std::filesystem::create_directories(server_.root.empty() ? "." : server_.root);
    std::string path = (std::filesystem::path(server_.root) / def->file).string();
    // Asked before the open, which creates a missing file; afterwards a new database could not be
    // told from an old one.
    bool fresh = !std::filesystem::exists(path);
    sqlite3* db = nullptr;
    // Every use of a connection holds the core's mutex, so SQLite's own lock on each call is
    // redundant: rows read many column calls.
    if (sqlite3_open_v2(path.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        // SQLite may hand out a handle even when the open fails, and it has to be closed all the
        // same.
        sqlite3_close_v2(db);
        Raise(911, 16,
              "Attempt to locate entry in sysdatabases for database '" + name +
                  "' by name failed.");
    }
    // What was prepared or translated belongs to the old file's handle and schema, so it goes with
    // the old connection. An open transaction there is rolled back.
    if (db_) {
        CloseRollback();
        statements_->Clear();
        translations_->Clear();
        sqlite3_close_v2(db_);
    }
    db_ = db;
    database_ = def->name;
    // Without these two settings SQLite takes a double-quoted name that matches no column as a
    // string, and a misspelt column would pass instead of raising an error.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
    // In WAL mode readers and a writer do not block each other. SQLite applies foreign keys per
    // connection and leaves them off by default, so they are switched on at each open.
    Exec(db_, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON;");
    // A lock held by another connection fails the call at once. Waiting would not help: the
    // connections of this process take turns under the core's mutex, so the holder could not go on
    // meanwhile.
    sqlite3_busy_timeout(db_, 0);
    RegisterFunctions(*this);
    if (fresh) {
        // In one transaction the catalog is written with a single commit, and other connections
        // see the whole of it or nothing.
        Exec(db_, "BEGIN");
        CreateCatalog(db_, server_);
        Exec(db_, "COMMIT");
        if (!def->init.empty()) {
            std::ifstream in(std::filesystem::path(server_.root) / def->init);
            std::stringstream script;
            script << in.rdbuf();
            // The start script runs as dbo with user id 1, so its objects belong to dbo whoever
            // logs in first, and it logs on the fixture channel. The user, the id and the channel
            // are put back afterwards.
            std::string savedUser = user_;
            int savedUid = uid_;
            user_ = "dbo", uid_ = 1;
            bool savedFixture = fixture;
            fixture = true;
            RunBatch(script.str());
            fixture = savedFixture;
            user_ = savedUser, uid_ = savedUid;
        }
    }
    // Done at each open and not just for a new file, because the procedures come from the
    // configuration, which may have changed since the file was made.
    for (auto& p : server_.procedures)
        if (server_.SameName(p.database, database_)) RegisterProcedureRows(*this, p);
}

// Works out which user the login is in the database, and opens the database after that. A refusal
// adds its message and answers false. Naming the current database opens it anew as well, which
// rolls back an open transaction.
bool Connection::Use(const std::string& name, std::vector<Message>& messages) {
    const DatabaseDef* def = server_.Database(name);
    if (!def) {
        messages.push_back(
            {911, 16, 1,
             "Attempt to locate entry in sysdatabases for database '" + name + "' by name failed.",
             "", 1});
        return false;
    }
    std::string userName;
    // The first rule that fits decides. A login with the one entry "pubs:ann" is ann in pubs and
    // guest in master, and gets error 916 elsewhere; a login without entries goes by its own name;
    // sa, or a connection without a login record, is dbo.
    if (!loginDef_ || login_ == "sa") {
        userName = "dbo";
    } else if (auto it = loginDef_->users.find(def->name); it != loginDef_->users.end()) {
        userName = it->second;
    } else if (loginDef_->users.empty()) {
        userName = login_;
    } else if (def->name == "master") {
        userName = "guest"; // every login may use master
    } else {
        messages.push_back(
            {916, 14, 1,
             "Server user '" + login_ + "' is not a valid user in database '" + name + "'.", "",
             1});
        return false;
    }
    // The user and its id are set after the database is open, because the id is looked up in the
    // catalog of that database.
    try {
        OpenDatabase(def->name);
        EnsureUser(db_, userName);
        uid_ = UidOf(db_, userName, server_.nocase);
        user_ = userName;
    } catch (ServerError& e) {
        messages.push_back(e.msg);
        return false;
    }
    // The transaction of the old connection was rolled back when the file changed, so the nesting
    // count and the savepoints start again.
    trancount_ = 0;
    savepoints_.clear();
    messages.push_back({5701, 10, 1, "Changed database context to '" + database_ + "'.", "", 1});
    return true;
}

// Rolls back the open transaction, if there is one, before the handle goes away. SQLite is called
// directly and its answer ignored, so a failed ROLLBACK throws nothing out of the destructor.
void Connection::CloseRollback() {
    if (trancount_ > 0 && db_) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        Log(kLogTxn, server_.name, number_, "rollback (close)");
        Counters().rollbacks++;
    }
    trancount_ = 0;
    savepoints_.clear();
}

// A read transaction over the statements of its lifetime, begun by the connection's kept BEGIN.
class ReadTransaction {
public:
    // A plain BEGIN takes no lock yet: SQLite takes the read lock at the first read and keeps it
    // until the COMMIT in the destructor.
    explicit ReadTransaction(Connection& c) : c_(c) { Run("BEGIN"); }
    ~ReadTransaction() { Run("COMMIT"); }
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;

private:
    // Neither fails on a connection outside a transaction (a read ends without writes to undo).
    void Run(const char* sql) { sqlite3_step(Stmt(c_.Statements(), c_.Db(), sql).Raw()); }
    Connection& c_;
};

// Runs one batch, remote call or text write on a connection and is made anew for each. Run splits
// and compiles a batch and hands each piece to Statement, which passes it on by its first word;
// Call runs procedures, whose texts come back through RunText to Statement. Errors travel as
// ServerError up to the entry point, which turns them into results. Transaction depth, options and
// caches live in the connection and so outlast this object.
struct Executor {
    Executor(Connection& connection, BatchResult& into, int timeout)
        : c(connection), batch(into), queryTimeout(timeout) {}
    Connection& c;
    BatchResult& batch;
    // Seconds or not, just its sign matters here: in ConflictError a value above zero turns an
    // automatic conflict into a client time-out.
    int queryTimeout = 0;
    // The batch's first statement as the compile pass translated it: nothing runs between the
    // two, so it runs as translated there.
    const Piece* compiledPiece = nullptr;
    // Dml takes it out when that first statement runs, so it serves once. The piece is recognised
    // by its address, so the pieces must not move between the compile pass and the run.
    std::optional<Translation> compiled;

    Channel SqlChannel() const { return c.fixture ? kLogFixture : kLogSql; }

    void Txn(const std::string& what) { Log(kLogTxn, c.server_.name, c.number_, what); }

    // Makes one statement all or nothing: when the body throws, its own changes are undone and the
    // work of earlier statements in the transaction stays. Outside a transaction the savepoint
    // opens one, and releasing it commits. The undo calls SQLite directly, so that the error
    // passed on is the first one.
    void InStatementSavepoint(const std::function<void()>& body) {
        Exec(c.db_, "SAVEPOINT _sim_stmt");
        try {
            body();
        } catch (...) {
            sqlite3_exec(c.db_, "ROLLBACK TO _sim_stmt; RELEASE _sim_stmt", nullptr, nullptr,
                         nullptr);
            c.Translations().Clear(); // the schema may be as it was before a kept translation
            throw;
        }
        Exec(c.db_, "RELEASE _sim_stmt", c.Sybase());
    }

    // Ends the transaction at whatever depth it is nested, for errors that abort it. With none
    // open, it still resets the count and drops the kept translations.
    void RollbackAll() {
        c.Translations().Clear();
        if (c.trancount_ > 0) {
            sqlite3_exec(c.db_, "ROLLBACK", nullptr, nullptr, nullptr);
            Txn("rollback (server)");
            c.Counters().rollbacks++;
        }
        c.trancount_ = 0;
        c.savepoints_.clear();
    }

    // ---- queries ----
    std::optional<SqlType> Inferred(const std::vector<std::vector<Value>>& rows, int col) {
        // The first value that is neither NULL nor text settles the type. Otherwise the column is
        // a varchar as long as its longest text, from 1 to 255: "ab" and "abcde" give 5, and a
        // column without rows or with NULLs alone gives 1.
        SqlType t;
        int longest = 1;
        for (auto& r : rows) {
            const Value& v = r[col];
            if (v.kind == Value::kInt) return SqlType{"int", kTokInt, 4, 0, 0};
            if (v.kind == Value::kReal) return SqlType{"float", kTokFloat, 8, 0, 0};
            if (v.kind == Value::kBlob) return SqlType{"varbinary", kTokVarbinary, 255, 0, 0};
            if (v.kind == Value::kText)
                longest = std::max<int>(longest, static_cast<int>(v.s.size()));
        }
        return SqlType{"varchar", kTokVarchar, std::min(longest, 255), 0, 0};
    }

    // Adds a stored value as a cell of type t; a number of a fixed-size type, the common case,
    // has no text to fit.
    void AddValue(RowSet& rows, const Value& v, const SqlType& t) const {
        if (v.kind == Value::kNull) return rows.AddNull();
        if (rows.AddFixed([&](char* out) { return FixedWire(out, v, t.token); })) return;
        rows.AddFrom([&](std::string& out) {
            AppendWire(out, v, t, c.Sybase());
            FitWire(out, t);
        });
    }

    // Adds column i of the statement's row as a cell of type t: a text or binary value stored as
    // such goes byte for byte, a number of a fixed-size type is written in place from SQLite's
    // integer or real, neither staged. The column is looked up once; the value's own calls take
    // no statement lock and set no error state.
    void AddColumn(RowSet& rows, Stmt& s, int i, const SqlType& t) const {
        sqlite3_value* v = sqlite3_column_value(s.Raw(), i);
        switch (sqlite3_value_type(v)) {
        case SQLITE_NULL:
            return rows.AddNull();
        case SQLITE_INTEGER: {
            const std::int64_t stored = sqlite3_value_int64(v);
            if (rows.AddFixed([&](char* out) { return FixedWireOfInteger(out, stored, t.token); }))
                return;
            // The type has no fixed form for an integer, as when a varchar column holds one, so
            // the value takes the general way through a staged text.
            return AddValue(rows, Value::Integer(stored), t);
        }
        case SQLITE_FLOAT: {
            const double stored = sqlite3_value_double(v);
            if (rows.AddFixed([&](char* out) { return FixedWireOfReal(out, stored, t.token); }))
                return;
            return AddValue(rows, Value::Real(stored), t);
        }
        default: {
            // For the other types the stored text is only a representation, so it has to be
            // converted to the type's wire form.
            if (!WireIsText(t.token)) return AddValue(rows, ValueOf(v), t);
            // SQLite answers a null pointer for an empty value, hence the empty string below. The
            // size is asked after the bytes, as it describes the form that the first call
            // produced.
            const auto* bytes = static_cast<const char*>(sqlite3_value_blob(v));
            const auto size = static_cast<std::size_t>(sqlite3_value_bytes(v));
            const Fit fit = FitOf(size, t);
            rows.Add(std::string_view(bytes ? bytes : "", fit.keep), fit.pad, fit.with);
        }
        }
    }

    // The type of a column's declaration, parsed once per server flavour: a query describes its
    // columns each time it runs, so the declaration is looked up as it stands, without a key
    // string made per column.
    std::optional<SqlType> DeclaredType(const char* decl) const {
        // Shared by the connections, and guarded by the core's mutex like the rest. A declaration
        // that does not parse is remembered too, as an empty entry, so it is not tried again.
        static std::map<std::string, std::optional<SqlType>, std::less<>> parsed[2];
        auto& flavour = parsed[c.Sybase() ? 1 : 0];
        const std::string_view text(decl);
        if (const auto found = flavour.find(text); found != flavour.end()) return found->second;
        if (flavour.size() >= 1024) flavour.clear(); // declarations are few; this bounds them
        return flavour.emplace(std::string(text), ParseType(decl, c.Sybase())).first->second;
    }

    // How a cell's wire bytes are padded or cut as the type and the text size ask: the bytes kept
    // and the padding after them.
    struct Fit {
        std::size_t keep, pad = 0;
        char with = 0;
    };
    // A char(5) holding "ab" keeps 2 bytes and gets 3 blanks, unless the type is marked variable;
    // a binary(4) of 2 bytes gets 2 zero bytes. A TEXT or IMAGE value longer than the text size is
    // cut to it. Other values pass as they are.
    Fit FitOf(std::size_t size, const SqlType& t) const {
        const auto length = static_cast<std::size_t>(std::max(t.length, 0));
        if (t.token == kTokChar && !t.variable && size < length) return {size, length - size, ' '};
        if (t.token == kTokBinary && size < length) return {size, length - size, '\0'};
        const auto textsize = static_cast<std::size_t>(std::max(c.textsize, 0));
        if (t.IsTextOrImage() && size > textsize) return {textsize};
        return {size};
    }
    void FitWire(std::string& out, const SqlType& t) const {
        const Fit fit = FitOf(out.size(), t);
        out.resize(fit.keep);
        out.append(fit.pad, fit.with);
    }

    // Runs a translated query and fills in its columns and rows. The statement is stepped once,
    // then the columns are described, then the rows are written, either as they are read or, when
    // a column's type has to be inferred, after the last one. On an error the result is left
    // without rows.
    void Query(const Translation& tr, StatementResult& r) {
        Stmt s(c.Statements(), c.db_, tr.sql, c.Sybase());
        for (std::size_t i = 0; i < tr.values.size(); ++i)
            s.Bind(static_cast<int>(i + 1), tr.values[i]);
        // Reuses the buffers of an earlier answer, which saves allocating them for each query.
        r.rows = c.TakeRows();
        // The first step comes before the describe: a kept statement is compiled again there
        // when the schema changed since it was prepared, and describes the table as it is now.
        bool row = false;
        try {
            row = s.Step();
        } catch (...) { // a statement that fails while it runs answers no rows
            r.rows = {};
            throw;
        }
        // When the translation added a hidden rowid, it is the last column: it is left out of the
        // answer, and its index is n.
        int n = sqlite3_column_count(s.Raw()) - (tr.hiddenRowid ? 1 : 0);
        std::vector<std::optional<SqlType>> declared(n);
        std::vector<int> textColid(n, 0);
        for (int i = 0; i < n; ++i) {
            const char* decl = sqlite3_column_decltype(s.Raw(), i);
            if (decl)
                declared[i] = DeclaredType(decl);
            else if (auto it = tr.itemTypes.find(i); it != tr.itemTypes.end())
                declared[i] = it->second;
            // The origin name is null for an expression. A text pointer needs a real column of the
            // query's table, so the column's id is recorded for those alone and 0 marks the rest.
            const char* origin = sqlite3_column_origin_name(s.Raw(), i);
            if (tr.hiddenRowid && origin && declared[i] && declared[i]->IsTextOrImage())
                for (auto& col : ColumnsOf(c, tr.table))
                    if (col.name == origin) textColid[i] = col.colid;
        }
        // the row's rowid is read only for the text pointers of its TEXT and IMAGE values
        const bool pointers =
            std::any_of(textColid.begin(), textColid.end(), [](int colid) { return colid != 0; });
        // A column of no declared type takes its type from its values, so its rows wait for the
        // last one; with every type declared each row is encoded as it is read.
        const bool typed = std::all_of(declared.begin(), declared.end(),
                                       [](const auto& d) { return d.has_value(); });
        auto describe = [&](const std::vector<std::vector<Value>>& rows) {
            // For a TEXT or IMAGE column the length reported is the text size in force, the most
            // that a cell can hold, and not the declared length.
            r.columns.reserve(static_cast<std::size_t>(n));
            for (int i = 0; i < n; ++i) {
                SqlType t = declared[i] ? *declared[i] : *Inferred(rows, i);
                if (t.IsTextOrImage()) t.length = c.textsize;
                r.columns.push_back({sqlite3_column_name(s.Raw(), i), t});
            }
        };
        std::optional<Stmt> ts; // prepared at the first TEXT or IMAGE value
        // A value once written keeps its pointer, also when NULL.
        auto pointer = [&](int i, std::int64_t rowid) {
            if (!ts)
                ts.emplace(c.Statements(), c.db_,
                           "SELECT ts FROM _sim_textts WHERE object = ? AND colid = ? AND row = ?");
            // The catalog row exists once the value has been written. Without it the reference is
            // marked as not present and its timestamp is eight zero bytes.
            ts->Bind(1, tr.table).Bind(2, textColid[i]).Bind(3, rowid);
            TextRef text;
            text.present = ts->Step();
            text.pointer = {static_cast<std::uint32_t>(tr.table),
                            static_cast<std::uint16_t>(textColid[i]), rowid};
            text.timestamp = TsBytes(text.present ? ts->Integer(0) : 0);
            // A statement must be reset before it is bound again, and the same one serves each
            // value of the answer.
            sqlite3_reset(ts->Raw());
            r.rows.SetText(std::move(text));
        };
        // Appends a row: column i's value from the statement or, when staged, from `staged`.
        auto encode = [&](const std::vector<Value>* staged, std::int64_t rowid) {
            // The pointer is set directly after its cell, because SetText fills the reference
            // appended last.
            for (int i = 0; i < n; ++i) {
                const SqlType& t = r.columns[static_cast<std::size_t>(i)].type;
                if (staged)
                    AddValue(r.rows, (*staged)[i], t);
                else
                    AddColumn(r.rows, s, i, t);
                if (textColid[i]) pointer(i, rowid);
            }
        };
        if (typed) {
            // With the types known, the columns are described before a row is written, as Reset
            // and the encoding both need them.
            describe({});
            r.rows.Reset(r.columns);
        }
        std::vector<std::vector<Value>> values;
        std::vector<std::int64_t> rowids;
        try {
            // The first row has been stepped to already, so the loop steps at its end and not at
            // its start.
            for (std::int64_t read = 0; row; ++read, row = s.Step()) {
                // With a limit of 2, rows 0 and 1 are written and the loop stops at read 2; that
                // third row has been stepped to but is not answered. A limit of 0 means none.
                if (c.rowcountLimit > 0 && read >= c.rowcountLimit) break;
                const std::int64_t rowid = pointers ? s.Integer(n) : 0;
                if (typed) {
                    encode(nullptr, rowid);
                    continue;
                }
                values.emplace_back();
                for (int i = 0; i < n; ++i) values.back().push_back(s.ValueAt(i));
                rowids.push_back(rowid);
            }
        } catch (...) { // a statement that fails while it runs answers no rows
            // Rows already written are thrown away, and so is the description, so the failure does
            // not look like a short answer.
            r.columns.clear();
            r.rows = {};
            throw;
        }
        r.hasColumns = true;
        if (!typed) {
            describe(values);
            r.rows.Reset(r.columns);
            for (std::size_t k = 0; k < values.size(); ++k) {
                encode(&values[k], rowids[k]);
                std::vector<Value>().swap(values[k]); // its memory serves the next rows' cells
            }
        }
        r.count = static_cast<std::int64_t>(r.rows.Size());
        auto& counters = c.Counters();
        counters.largestAnswer =
            std::max<long>(counters.largestAnswer, static_cast<long>(r.rows.Size()));
        // HOLDLOCK is played by a write: changing _sim_lock takes SQLite's write lock, which lasts
        // until the transaction ends, so another connection's write runs into a conflict. Outside
        // a transaction there is nothing to hold the lock for.
        if (tr.holdlock && c.trancount_ > 0) {
            Exec(c.db_,
                 "INSERT OR REPLACE INTO _sim_lock VALUES (1, " + std::to_string(c.number_) + ")",
                 c.Sybase());
            Txn("lock taken");
        }
    }

    // Refuses an operation that a deny rule of the login names for a table the query uses. The
    // operation is compared without regard to case, the object exactly, as in "pubs.dbo.titles". A
    // connection without a login record has no rules.
    void CheckDeny(const Translation& tr, const std::string& operation) {
        if (!c.loginDef_) return;
        for (auto& [object, op] : c.loginDef_->deny) {
            if (strcasecmp(op.c_str(), operation.c_str()) != 0) continue;
            for (int id : tr.tables) {
                auto o = ObjectById(c.db_, id);
                if (!o) continue;
                // The rule names the owner, but the object holds only the owner's id, so the name
                // is looked up. An id without a user gives an empty owner.
                Stmt u(c.db_, "SELECT name FROM _sim_user WHERE uid = ?");
                u.Bind(1, o->uid);
                std::string owner = u.Step() ? u.Text(0) : "";
                if (object == c.database_ + "." + owner + "." + o->name)
                    Raise(229, 14,
                          Upper(operation) + " permission denied on object '" + o->name +
                              "', database '" + c.database_ + "', owner '" + owner + "'.");
            }
        }
    }

    // Runs a query or a data change: translate, log both texts, check the deny rules, then
    // execute. The check stands before the execution, so a refused statement has changed nothing.
    void Dml(const Piece& p, StatementResult& r, const std::map<std::string, Value>& vars) {
        Translation tr = &p == compiledPiece ? *std::exchange(compiled, std::nullopt)
                                             : c.Translations().Translate(c, p.tokens, vars);
        Log(SqlChannel(), c.server_.name, c.number_, p.source, tr.Text());
        CheckDeny(tr, StatementClass(p.tokens));
        if (p.tokens[0].Is("SELECT")) {
            Query(tr, r);
        } else {
            // A change that fails half way, such as an insert of many rows that meets a duplicate,
            // is undone as a whole. A query writes no table rows and needs no savepoint.
            InStatementSavepoint([&] { Exec(c.db_, tr.sql, c.Sybase()); });
            r.count = sqlite3_changes(c.db_);
        }
        // The true count is stored before NOCOUNT replaces the reported one by -1, so later
        // statements still see how many rows were touched.
        c.lastRowcount = r.count;
        if (c.nocount && !p.tokens[0].Is("SELECT")) r.count = -1;
        Log(kLogResult, c.server_.name, c.number_,
            std::to_string(r.count) + (p.tokens[0].Is("SELECT") ? " rows" : " affected"));
    }

    void Ddl(const Piece& p) {
        Log(SqlChannel(), c.server_.name, c.number_, p.source, "(catalog)");
        // Raised before a change to the catalog is begun. Whether such statements may run inside a
        // transaction is a setting of the server.
        if (c.trancount_ > 0 && !c.server_.ddlInTran)
            Raise(226, 16,
                  Upper(p.tokens[0].text) +
                      " statement not allowed within multi-statement transaction.");
        // Creating or dropping an object takes several writes, to SQLite's schema and to the
        // simulated catalog. The savepoint keeps the two in step when one of them fails.
        InStatementSavepoint([&] {
            const Tok& what = p.tokens.size() > 1 ? p.tokens[1] : p.tokens[0];
            if (p.tokens[0].Is("DROP"))
                RunDrop(c, p.tokens);
            else if (what.Is("TABLE"))
                RunCreateTable(c, p.tokens);
            else if (what.Is("VIEW"))
                RunCreateView(c, p.tokens, p.source);
            else if (what.Is("INDEX") || what.Is("UNIQUE") || what.Is("CLUSTERED") ||
                     what.Is("NONCLUSTERED"))
                RunCreateIndex(c, p.tokens);
            else
                Cursor{p.tokens, 1}.Syntax();
        });
    }

    // ---- transactions ----
    void Transaction(const Piece& p) {
        // Reads the verb, an optional TRAN or TRANSACTION, and then a name or WORK. Nested
        // transactions are just counted: SQLite sees the outermost BEGIN and the last COMMIT,
        // while a ROLLBACK without a savepoint's name ends them all.
        Log(SqlChannel(), c.server_.name, c.number_, p.source);
        Cursor cur{p.tokens};
        const Tok& verb = cur.Next();
        bool tran = cur.Accept("TRAN") || cur.Accept("TRANSACTION");
        std::string name;
        if (!cur.AtEnd() && !cur.Peek().Is("WORK"))
            name = cur.Ident();
        else
            cur.Accept("WORK");
        if (!cur.AtEnd()) cur.Syntax();
        auto& counters = c.Counters();
        if (verb.Is("BEGIN")) {
            if (!tran) cur.Syntax();
            // Two BEGINs and two COMMITs take the count through 1, 2, 1 and 0, and SQLite begins
            // at the first and commits at the last. The name of the outermost is kept, because
            // ROLLBACK accepts it.
            if (c.trancount_ == 0) {
                Exec(c.db_, "BEGIN", c.Sybase());
                Txn("begin");
                c.outerTransaction_ = name;
            }
            ++c.trancount_;
        } else if (verb.Is("SAVE")) {
            if (!tran || name.empty()) cur.Syntax();
            if (c.trancount_ == 0)
                Raise(628, 16,
                      "Cannot issue SAVE TRANSACTION when there is no active transaction.");
            Exec(c.db_, "SAVEPOINT " + QuoteIdent(name), c.Sybase());
            // A name may be used again. The later savepoint then hides the earlier one, here and
            // in SQLite alike.
            c.savepoints_.push_back(name);
            Txn("savepoint " + name);
        } else if (verb.Is("COMMIT")) {
            if (c.trancount_ == 0)
                Raise(3902, 16,
                      "The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION.");
            // The count goes down after the COMMIT has succeeded. If SQLite refuses it, the error
            // leaves the count at 1, in line with the transaction that is still open.
            if (c.trancount_ == 1) {
                Exec(c.db_, "COMMIT", c.Sybase());
                c.savepoints_.clear();
                Txn("commit");
                counters.commits++;
            }
            --c.trancount_;
        } else if (auto it = std::find(c.savepoints_.rbegin(), c.savepoints_.rend(), name);
                   !name.empty() && it != c.savepoints_.rend()) {
            Exec(c.db_, "ROLLBACK TO " + QuoteIdent(name), c.Sybase());
            // The search ran backwards, so base() stands just after the savepoint found, and that
            // one stays, as it does in SQLite: from a, b, c a rollback to b leaves a and b, and b
            // can be rolled back to again.
            c.savepoints_.erase(it.base(), c.savepoints_.end()); // later savepoints are gone
            Txn("rollback to savepoint " + name);
        } else {
            if (c.trancount_ == 0)
                Raise(3903, 16,
                      "The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION.");
            // a name is a savepoint's or the outermost transaction's, which rolls back it all
            if (!name.empty() && name != c.outerTransaction_)
                Raise(6401, 16,
                      "Cannot roll back " + name +
                          ". No transaction or savepoint of that name was found.");
            // Undoes the work of the nested levels too, so the count drops to 0 from whatever
            // depth it had.
            Exec(c.db_, "ROLLBACK", c.Sybase());
            c.trancount_ = 0;
            c.savepoints_.clear();
            Txn("rollback");
            counters.rollbacks++;
        }
    }

    // ---- SET, USE ----
    void Set(const Piece& p, StatementResult& r) {
        // Changes an option of the connection, which stays in force for later batches. Words left
        // over after the value are a syntax error.
        Log(SqlChannel(), c.server_.name, c.number_, p.source);
        Cursor cur{p.tokens, 1};
        std::string option = Upper(cur.Ident());
        auto onOff = [&] {
            if (cur.Accept("ON")) return true;
            if (cur.Accept("OFF")) return false;
            cur.Syntax();
        };
        auto number = [&] {
            bool neg = cur.AcceptOp("-");
            if (cur.Peek().kind != Tok::kNumber) cur.Syntax();
            long long n = std::atoll(cur.Next().text.c_str());
            return neg ? -n : n;
        };
        if (option == "TEXTSIZE") {
            // Zero or less brings back the server's own text size. A larger number is capped at
            // 2147483647, the most the field can hold.
            long long n = number();
            c.textsize =
                n <= 0 ? c.server_.textsize : static_cast<int>(std::min<long long>(n, 0x7FFFFFFF));
        } else if (option == "ROWCOUNT") {
            // Query treats 0 as no limit, so SET ROWCOUNT 0 lifts an earlier one.
            c.rowcountLimit = number();
        } else if (option == "NOCOUNT") {
            c.nocount = onOff();
        } else if (option == "QUOTED_IDENTIFIER") {
            c.quotedIdentifier = onOff();
        } else if (option == "DATEFORMAT") {
            auto order = ParseDateOrder(cur.Ident());
            if (!order) Raise(2741, 16, "SET DATEFORMAT date order not supported.");
            c.dateOrder = *order;
        } else if (option == "TRANSACTION") {
            // The isolation level is read to the end of the statement and changes nothing here.
            cur.Expect("ISOLATION");
            cur.Expect("LEVEL");
            while (!cur.AtEnd()) cur.Next();
        } else {
            // Puts the cursor back on the option, so that the syntax error is raised there and not
            // at the word after it.
            cur.i = 1;
            cur.Syntax();
        }
        if (!cur.AtEnd()) cur.Syntax();
        (void)r;
    }

    // ---- procedures ----
    void Procedure(const Piece& p, std::vector<StatementResult>& out) {
        // Parses a call written as text, with or without EXEC, into a name, a number and
        // arguments, and hands them to Call, which serves remote calls as well.
        bool masked = PasswordStatement(p.tokens);
        Log(SqlChannel(), c.server_.name, c.number_, masked ? std::string("***") : p.source);
        Cursor cur{p.tokens};
        if (cur.Peek().Is("EXEC") || cur.Peek().Is("EXECUTE")) cur.Next();
        std::string statusVar;
        if (cur.Peek().kind == Tok::kParam && cur.Peek(1).Op("=")) {
            statusVar = cur.Next().text;
            cur.Next();
        }
        QName q = ParseQname(cur);
        int group = 0;
        if (cur.AcceptOp(";")) {
            if (cur.Peek().kind != Tok::kNumber) cur.Syntax();
            group = std::atoi(cur.Next().text.c_str());
        }
        std::vector<RpcArg> args;
        std::vector<std::string> outVars;
        while (!cur.AtEnd()) {
            RpcArg a;
            // An argument is "@name = value" or a value alone. The name is recognised by the '='
            // after it, since a variable alone is a value.
            if (cur.Peek().kind == Tok::kParam && cur.Peek(1).Op("=")) {
                a.name = cur.Next().text;
                cur.Next();
            }
            bool neg = cur.AcceptOp("-");
            // A bare word counts as text, as in "sp_help titles". A variable is passed as NULL,
            // since its value is not known here.
            const Tok& v = cur.Next();
            Value value;
            if (v.kind == Tok::kIdent && !v.Is("NULL"))
                value = Value::Text(v.text);
            else if (v.kind == Tok::kParam)
                value = Value::Null();
            else if (!v.Is("NULL"))
                value =
                    StoreLiteral(c, v, neg,
                                 v.kind == Tok::kString ? SqlType{"varchar", kTokVarchar, 255, 0, 0}
                                                        : SqlType{"float", kTokFloat, 8, 0, 0});
            a.null = value.kind == Value::kNull;
            a.wire = value.AsText();
            // A parsed argument has no wire type, so the kind of its value is marked by a number
            // that is not a type token: -1 integer, -2 real, -3 bytes and 0 text. ArgValue reads
            // the same marks back.
            a.token = value.kind == Value::kInt    ? -1
                      : value.kind == Value::kReal ? -2
                      : value.kind == Value::kBlob ? -3
                                                   : 0;
            if (cur.Accept("OUTPUT") || cur.Accept("OUT")) a.output = true;
            outVars.push_back(v.kind == Tok::kParam ? v.text : "");
            args.push_back(a);
            if (!cur.AcceptOp(",")) break;
        }
        if (!cur.AtEnd()) cur.Syntax();
        Call(q, group, args, out);
    }

    // Turns an argument back into a value. The marks 0 and below come from a call written as text;
    // other tokens are wire types of a remote call, whose bytes are decoded, and bytes that cannot
    // be decoded give NULL.
    static Value ArgValue(const RpcArg& a, bool sybase) {
        if (a.null) return Value::Null();
        switch (a.token) {
        case -1:
            return Value::Integer(std::atoll(a.wire.c_str()));
        case -2:
            return Value::Real(std::strtod(a.wire.c_str(), nullptr));
        case -3:
            return Value::Blob(a.wire);
        case 0:
            return Value::Text(a.wire);
        default:
            return FromWire(a.wire, a.token, sybase).value_or(Value::Null());
        }
    }

    void BuiltinMsver(const std::vector<RpcArg>& args, std::vector<StatementResult>& out) {
        StatementResult r;
        r.hasColumns = true;
        r.procedure = true;
        r.columns = {{"Index", {"int", kTokInt, 4, 0, 0}},
                     {"Name", {"varchar", kTokVarchar, 30, 0, 0}},
                     {"Internal_Value", {"int", kTokInt, 4, 0, 0}},
                     {"Character_Value", {"varchar", kTokVarchar, 255, 0, 0}}};
        r.rows.Reset(r.columns);
        // Parts that the version text lacks stay 0, so "6.50" has build 0.
        int major = 0, minor = 0, build = 0;
        std::sscanf(c.server_.version.c_str(), "%d.%d.%d", &major, &minor, &build);
        struct Row {
            int index;
            const char* name;
            int internal;
            std::string text;
        };
        // The version is packed into one integer, with the major number from bit 24, the minor
        // from bit 16 and the build below: 6.50.201 gives 103940297.
        std::vector<Row> rows = {
            {1, "ProductName", 0, "Microsoft SQL Server"},
            {2, "ProductVersion", (major << 24) | (minor << 16) | build, c.server_.version}};
        std::string wanted = args.empty() ? "" : args[0].wire;
        for (auto& row : rows) {
            // With an argument, just the row of that name is answered, in any case; an unknown
            // name gives an answer without rows.
            if (!wanted.empty() && strcasecmp(wanted.c_str(), row.name) != 0) continue;
            std::vector<Value> v = {Value::Integer(row.index), Value::Text(row.name),
                                    Value::Integer(row.internal), Value::Text(row.text)};
            for (std::size_t i = 0; i < v.size(); ++i)
                r.rows.AddFrom(
                    [&](std::string& wire) { AppendWire(wire, v[i], r.columns[i].type, false); });
        }
        r.count = static_cast<std::int64_t>(r.rows.Size());
        r.hasStatus = true;
        out.push_back(std::move(r));
    }

    // Runs a procedure: first the few that are built in, then the configured ones of the server. A
    // configured one answers the results of its statements, and after them one more result with
    // the return status and the output values.
    void Call(const QName& q, int group, const std::vector<RpcArg>& args,
              std::vector<StatementResult>& out) {
        c.Counters().statements++;
        c.Translations().Clear(); // a procedure may change the schema (sp_rename does)
        std::string name = q.name;
        if (!strcasecmp(name.c_str(), "xp_msver") && !c.Sybase()) return BuiltinMsver(args, out);
        if (!strcasecmp(name.c_str(), "sp_addlogin") || !strcasecmp(name.c_str(), "sp_password"))
            Raise(229, 14, "EXECUTE permission denied on object '" + name + "'.");
        if (!strcasecmp(name.c_str(), "sp_rename")) {
            if (args.size() != 2)
                Raise(201, 16, "Procedure sp_rename expects parameters @objname and @newname.");
            // A rename touches the table and the catalog, so both are undone when one fails.
            InStatementSavepoint([&] { RunRename(c, args[0].wire, args[1].wire); });
            StatementResult r;
            r.procedure = r.hasStatus = true;
            r.messages.push_back({0, 10, 1, "Object name changed.", "sp_rename", 1});
            out.push_back(std::move(r));
            return;
        }
        const ProcedureDef* def = nullptr;
        std::vector<ServerDef*> servers;
        for (auto& p : c.server_.procedures) {
            // Without an owner in the call, the user's own procedure and dbo's are both
            // candidates, and the test on p.owner below lets the user's own win in whatever order
            // they were declared. A call without a number means number 1.
            bool ownerOk = q.owner.empty() ? (p.owner == c.user_ || p.owner == "dbo")
                                           : c.server_.SameName(p.owner, q.owner);
            if (c.server_.SameName(p.database, q.db.empty() ? c.database_ : q.db) &&
                c.server_.SameName(p.name, name) && ownerOk && p.group == (group ? group : 1) &&
                (!def || p.owner == c.user_))
                def = &p;
        }
        if (!def) Raise(2812, 16, "Could not find stored procedure '" + q.Text() + "'.");
        CallContext ctx{c, *def, {}, {}, def->returnStatus, {}};
        std::map<std::string, Value> vars;
        for (std::size_t i = 0; i < def->params.size(); ++i) {
            const auto& param = def->params[i];
            const RpcArg* given = nullptr;
            // An argument without a name goes by its position, counted over the arguments of the
            // call, and a named one by its name. When several fit, the last one counts. A
            // parameter that gets none is NULL.
            for (std::size_t k = 0; k < args.size(); ++k)
                if ((args[k].name.empty() && k == i) ||
                    strcasecmp(args[k].name.c_str(), param.name.c_str()) == 0)
                    given = &args[k];
            vars[param.name] = given ? ArgValue(*given, c.Sybase()) : Value::Null();
        }
        ctx.inputs = vars;
        // A procedure is either a callback of the program or a list of statements. The callback
        // leaves its output values in the context, and they are copied over so that both ways end
        // in vars.
        if (def->callback) {
            def->callback(ctx);
            for (auto& [k, v] : ctx.outputs) vars[k] = v;
        } else {
            for (auto& stmt : def->body) RunText(stmt, vars, ctx.results);
            // The outputs are computed after the body, in their order, and each value is stored
            // before the next query runs, so a later one may use it. The value is the first cell
            // of the query's last result; without a row the variable keeps what it had.
            for (auto& [var, select] : def->outputs) {
                std::vector<StatementResult> tmp;
                RunText(select, vars, tmp);
                if (!tmp.empty() && !tmp.back().rows.Empty() && !tmp.back().columns.empty()) {
                    const CellView cell = tmp.back().rows.At(0, 0);
                    vars[var] = cell.null ? Value::Null()
                                          : FromWire(cell.wire, tmp.back().columns[0].type.token,
                                                     c.Sybase())
                                                .value_or(Value::Null());
                }
            }
        }
        // The results of the statements come before the status, which closes the answer of a call.
        for (auto& r : ctx.results) out.push_back(std::move(r));
        StatementResult done;
        done.procedure = done.hasStatus = true;
        done.status = ctx.returnStatus;
        for (std::size_t i = 0; i < def->params.size(); ++i) {
            const auto& param = def->params[i];
            bool asked = false;
            for (std::size_t k = 0; k < args.size(); ++k)
                if (args[k].output && ((args[k].name.empty() && k == i) ||
                                       strcasecmp(args[k].name.c_str(), param.name.c_str()) == 0))
                    asked = true;
            // An output value goes back when two things hold: the parameter is declared as output,
            // and the caller marked the argument with OUTPUT.
            if (!param.output || !asked) continue;
            const Value& v = vars[param.name];
            Cell cell;
            cell.null = v.kind == Value::kNull;
            if (!cell.null) cell.wire = ToWire(v, param.type, c.Sybase());
            done.outputs.push_back({param.name, param.type, cell});
        }
        out.push_back(std::move(done));
    }

    void RunText(const std::string& sql, const std::map<std::string, Value>& vars,
                 std::vector<StatementResult>& out) {
        // The statements run one after another without a compile pass, so a wrong name shows when
        // its statement runs. An error leaves through here to the caller, and the rest of the text
        // is not run.
        auto tokens = TokensOf(sql);
        for (auto& piece : SplitBatch(sql, tokens)) Statement(piece, vars, out);
    }

    // ---- text ----
    void ReadText(const Piece& p, StatementResult& r) {
        // Answers a part of a TEXT or IMAGE value from "table.column", a pointer, an offset and a
        // size. The qualified name is parsed like an object's, so the table arrives in the owner
        // field and the column in the name.
        Log(SqlChannel(), c.server_.name, c.number_, p.source);
        Cursor cur{p.tokens, 1};
        QName q = ParseQname(cur);
        if (q.owner.empty()) cur.Syntax();
        if (cur.Peek().kind != Tok::kHex) cur.Syntax();
        std::string digits = cur.Next().text;
        std::string raw;
        // Two hexadecimal digits make one byte of the pointer.
        for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
            raw.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
        if (cur.Peek().kind != Tok::kNumber) cur.Syntax();
        long long offset = std::atoll(cur.Next().text.c_str());
        if (cur.Peek().kind != Tok::kNumber) cur.Syntax();
        long long size = std::atoll(cur.Next().text.c_str());
        if (!cur.AtEnd()) cur.Syntax();
        auto table = ResolveObject(c, q.db, q.owner);
        if (!table) Raise(208, 16, "Invalid object name '" + q.owner + "'.");
        auto cols = ColumnsOf(c, table->id);
        auto col = std::find_if(cols.begin(), cols.end(), [&](auto& x) {
            return strcasecmp(x.name.c_str(), q.name.c_str()) == 0;
        });
        if (col == cols.end() || !col->type.IsTextOrImage())
            Raise(7133, 16,
                  "NULL textptr (text, ntext, or image pointer) passed to READTEXT function.");
        auto ptr = TextPointer::Parse(raw);
        std::string hex = "0x" + HexOf(raw);
        // The pointer carries the table and column it was made for. Comparing them keeps a pointer
        // to one column from reading another.
        if (!ptr || ptr->object != static_cast<std::uint32_t>(table->id) ||
            ptr->column != col->colid)
            Raise(7123, 16, "Invalid text pointer value " + hex + ".");
        // Read as a BLOB, the value is measured in bytes; as text SQLite would count characters,
        // and the offset and size would mean something else. A rowid without a row gives the same
        // error as a bad pointer.
        Stmt s(c.db_, "SELECT CAST(" + QuoteIdent(col->name) + " AS BLOB) FROM " +
                          QuoteIdent(table->sqliteName) + " WHERE rowid = ?");
        s.Bind(1, ptr->rowid);
        if (!s.Step()) Raise(7123, 16, "Invalid text pointer value " + hex + ".");
        std::string value = s.ValueAt(0).s;
        if (offset < 0 || offset > static_cast<long long>(value.size()))
            Raise(7124, 16,
                  "The offset and length specified in the READTEXT statement is greater than the "
                  "actual data length of " +
                      std::to_string(value.size()) + ".");
        long long room = static_cast<long long>(value.size()) - offset;
        // Zero, or more than is left, means the rest of the value: of 10 bytes from offset 4,
        // sizes 0 and 20 both give 6 and size 3 gives 3. The text size then caps it.
        if (size <= 0 || size > room) size = room;
        size = std::min<long long>(size, c.textsize);
        r.hasColumns = true;
        SqlType t = col->type;
        t.length = c.textsize;
        r.columns.push_back({col->name, t});
        r.rows.Reset(r.columns);
        r.rows.Add(std::string_view(value).substr(static_cast<std::size_t>(offset),
                                                  static_cast<std::size_t>(size)));
        TextRef text;
        text.present = true;
        text.pointer = *ptr;
        // Has to follow the cell that was just added, whose reference it fills.
        r.rows.SetText(std::move(text));
        r.count = 1;
        c.Counters().textRead += static_cast<long>(size);
    }

    // ---- dispatch ----
    void Statement(const Piece& p, const std::map<std::string, Value>& vars,
                   std::vector<StatementResult>& out) {
        // Runs one statement, chosen by its first word, and adds its result to `out`. When
        // something throws, nothing is added here, and the caller makes the failed result.
        const Tok& f = p.tokens[0];
        std::string cls = StatementClass(p.tokens);
        // Comes before the statement does anything, so an injected error finds the database as it
        // was.
        Fault(cls, p.source);
        // A first word that starts no known statement is the name of a procedure called without
        // EXEC. This way returns early, because Call does its own counting and clears the
        // translations itself.
        if (f.Is("EXEC") || f.Is("EXECUTE") ||
            (f.kind == Tok::kIdent && !kStatementStarts.count(Upper(f.text))) ||
            f.kind == Tok::kQuotedIdent) {
            Procedure(p, out);
            return;
        }
        StatementResult r;
        c.Counters().statements++;
        // What else runs may change the schema or undo a change: kept translations go.
        if (!(f.Is("SELECT") || f.Is("INSERT") || f.Is("UPDATE") || f.Is("DELETE") || f.Is("SET") ||
              f.Is("PRINT") || f.Is("READTEXT")))
            c.Translations().Clear();
        if (f.Is("SELECT") || f.Is("INSERT") || f.Is("UPDATE") || f.Is("DELETE"))
            Dml(p, r, vars);
        else if (f.Is("CREATE") || f.Is("DROP"))
            Ddl(p);
        else if (f.Is("BEGIN") || f.Is("COMMIT") || f.Is("ROLLBACK") || f.Is("SAVE"))
            Transaction(p);
        else if (f.Is("SET"))
            Set(p, r);
        else if (f.Is("USE")) {
            Log(SqlChannel(), c.server_.name, c.number_, p.source);
            Cursor cur{p.tokens, 1};
            std::string db = cur.Ident();
            if (!cur.AtEnd()) cur.Syntax();
            std::vector<Message> msgs;
            // On failure the last message is the one that explains it, and it becomes the error of
            // the statement.
            bool ok = c.Use(db, msgs);
            if (!ok) throw ServerError{msgs.back(), false, false, 0};
            r.messages = msgs;
        } else if (f.Is("READTEXT"))
            ReadText(p, r);
        else if (f.Is("PRINT")) {
            Log(SqlChannel(), c.server_.name, c.number_, p.source);
            Cursor cur{p.tokens, 1};
            if (cur.Peek().kind != Tok::kString) cur.Syntax();
            // Number 0 and severity 0 mark the text as information and not as an error.
            r.messages.push_back({0, 0, 1, cur.Next().text, "", 1});
        } else
            Cursor{p.tokens}.Syntax();
        out.push_back(std::move(r));
    }

    // Applies the injected faults to a statement, the rules on its class before those on its text.
    // A rule for a server or client error throws in place of the statement; one with another
    // action lets it run.
    void Fault(const std::string& cls, const std::string& text) {
        for (auto trigger : {FaultRule::kClass, FaultRule::kPattern}) {
            auto rule = FaultEvent(c.server_.name, c.number_, c.login_, trigger,
                                   trigger == FaultRule::kClass ? cls : text);
            if (!rule) continue;
            if (rule->action == FaultRule::kServerErr) {
                // A rule that leaves the choice open has a negative value, and then the number
                // decides: 1205 and 7130 abort the transaction, others do not.
                bool abort = rule->abortTran < 0 ? (rule->number == 1205 || rule->number == 7130)
                                                 : rule->abortTran > 0;
                ServerError e;
                e.msg = {rule->number, rule->severity, rule->state, rule->text, "", 1};
                e.abortTran = abort;
                throw e;
            }
            // The connection is marked before the error goes out, so it counts as dead from here
            // on. The client sees error 10025 in place of a number from the rule.
            if (rule->action == FaultRule::kDead) c.dead = true;
            if (rule->action == FaultRule::kDead || rule->action == FaultRule::kClientErr) {
                ServerError e;
                e.clientError = rule->action == FaultRule::kDead ? 10025 : rule->number;
                throw e;
            }
        }
    }

    // A write conflict shows as the client time-out or as a deadlock, as the server says.
    ServerError ConflictError() {
        // Automatic means a time-out when the client has set one, and a deadlock otherwise. The
        // deadlock aborts the transaction; the time-out leaves it open for the client to decide.
        bool timeout = c.server_.conflict == Conflict::kTimeout ||
                       (c.server_.conflict == Conflict::kAutomatic && queryTimeout > 0);
        ServerError e;
        if (timeout) {
            e.clientError = 10024;
            return e;
        }
        e.msg = {1205,
                 13,
                 1,
                 "Your server command (process id " + std::to_string(c.number_) +
                     ") was deadlocked with another process and has been chosen as deadlock "
                     "victim. Rerun your command.",
                 "",
                 1};
        e.abortTran = true;
        return e;
    }

    // The server compiles a whole batch before it runs any of it: a syntax or name error in any
    // query or data change fails the batch. Tables the batch creates are resolved when their
    // statements run, and after a USE or SET QUOTED_IDENTIFIER the rest is checked as it runs.
    std::optional<Message> Compile(const std::vector<Piece>& pieces,
                                   const std::map<std::string, Value>& vars) {
        std::set<std::string> created;
        for (const auto& p : pieces) {
            const Tok& f = p.tokens[0];
            // From here on names may mean something else, in another database or under another
            // quoting rule, so checking stops. The end token of a piece makes the second token
            // exist even after a lone SET.
            if (f.Is("USE") || (f.Is("SET") && p.tokens[1].Is("QUOTED_IDENTIFIER"))) break;
            if (f.Is("CREATE")) {
                // Remembers the word after TABLE or VIEW in upper case. A later statement that has
                // the same word anywhere in it is left out of the check, as the object does not
                // exist yet.
                for (std::size_t i = 1; i + 1 < p.tokens.size(); ++i)
                    if (p.tokens[i].Is("TABLE") || p.tokens[i].Is("VIEW"))
                        created.insert(Upper(p.tokens[i + 1].text));
                continue;
            }
            bool dml = f.Is("SELECT") || f.Is("INSERT") || f.Is("UPDATE") || f.Is("DELETE");
            // (a batch that creates nothing, the common case, names no table it creates)
            if (!dml || (!created.empty() &&
                         std::any_of(p.tokens.begin(), p.tokens.end(), [&](const Tok& t) {
                             return created.count(Upper(t.text)) > 0;
                         })))
                continue;
            try {
                Translation tr = c.Translations().Translate(c, p.tokens, vars);
                // Preparing makes SQLite look up the tables and columns without running anything.
                // The statement stays in the connection's cache, so the run need not prepare it
                // again.
                Stmt prepared(c.Statements(), c.db_, tr.sql, c.Sybase());
                // Just the first statement may reuse its translation. Those after it run when
                // earlier ones may have changed the schema, so they are translated anew.
                if (&p == &pieces.front()) {
                    compiledPiece = &p;
                    compiled = std::move(tr);
                }
            } catch (ServerError& e) {
                // Other errors are let pass here. The statement meets them again when it runs, and
                // then it fails alone and not with the whole batch.
                if (IsCompileError(e.msg.number)) return e.msg;
            }
        }
        return std::nullopt;
    }

    void Run(const std::string& text, const std::map<std::string, Value>& vars) {
        // Runs a batch in stages: split, look at the first words, compile, execute. A failure in
        // the first three refuses the batch before a statement has run; in the last, an error
        // belongs to its statement.
        std::vector<Piece> pieces;
        try {
            pieces = c.Batches().Pieces(text);
        } catch (LexError& e) {
            batch.failed = true;
            batch.messages.push_back({105, 15, 1,
                                      "Unclosed quotation mark before the character string at " +
                                          std::to_string(e.pos) + ".",
                                      "", 1});
            Log(SqlChannel(), c.server_.name, c.number_, text, "(refused)");
            return;
        }
        for (std::size_t k = 0; k < pieces.size(); ++k) {
            const Tok& f = pieces[k].tokens[0];
            // A quoted name may open the batch as a procedure call. Later statements must start
            // with a plain word, and another token there is a syntax error.
            bool procName = (f.kind == Tok::kIdent || f.kind == Tok::kQuotedIdent) && k == 0;
            if (f.kind != Tok::kIdent && !procName) {
                batch.failed = true;
                batch.messages.push_back(
                    {170, 15, 1, "Line 1: Incorrect syntax near '" + f.text + "'.", "", 1});
                Log(SqlChannel(), c.server_.name, c.number_, text, "(refused)");
                return;
            }
        }
        // A batch that opens with a query reads the catalog for its compile pass and runs that
        // query in one read transaction: SQLite's locks are taken once, not for every read.
        std::optional<ReadTransaction> read;
        // SQLite refuses a BEGIN inside a transaction, so this is done only in autocommit mode,
        // which is on while none is open.
        if (!pieces.empty() && pieces[0].tokens[0].Is("SELECT") && sqlite3_get_autocommit(c.db_))
            read.emplace(c);
        if (auto error = Compile(pieces, vars)) {
            batch.failed = true;
            batch.messages.push_back(*error);
            Log(SqlChannel(), c.server_.name, c.number_, text, "(refused)");
            Log(kLogError, c.server_.name, c.number_,
                std::to_string(error->number) + " severity " + std::to_string(error->severity) +
                    ": " + error->text);
            return;
        }
        for (auto& p : pieces) {
            // Remembered so that results a failing statement had already added are dropped and one
            // failed result stands for it.
            std::size_t before = batch.statements.size();
            try {
                Statement(p, vars, batch.statements);
                c.lastError = 0;
            } catch (ServerError& e) {
                // -1 marks a write conflict that has not been given its form yet. It is settled
                // first, because the form decides whether this is a client error and whether the
                // transaction is lost.
                if (e.clientError == -1) e = ConflictError();
                // A client error ends the batch. The results of earlier statements stay in it, and
                // the transaction is not touched here.
                if (e.clientError) {
                    batch.clientError = e.clientError;
                    Log(kLogError, c.server_.name, c.number_,
                        std::to_string(e.clientError) + " client error");
                    return;
                }
                // After an ordinary error the loop goes on with the next statement, as a T-SQL
                // server does. When the transaction was aborted, the rest of the batch is dropped.
                if (e.abortTran) RollbackAll();
                batch.statements.resize(before);
                StatementResult r;
                r.failed = true;
                r.messages.push_back(e.msg);
                c.lastError = e.msg.number;
                Log(kLogError, c.server_.name, c.number_,
                    std::to_string(e.msg.number) + " severity " + std::to_string(e.msg.severity) +
                        ": " + e.msg.text);
                batch.statements.push_back(std::move(r));
                if (e.abortTran) return;
            }
            // The read transaction covers the first statement and ends before the next one, which
            // may be a BEGIN that SQLite would refuse inside it, or a write.
            read.reset();
        }
    }
};

// Errors of the server do not leave as exceptions: they are in the answer, per statement, for the
// batch as a whole or as a client error.
BatchResult Connection::RunBatch(const std::string& text) {
    BatchResult batch;
    Executor x{*this, batch, queryTimeout};
    x.Run(text, {});
    return batch;
}

// Calls a procedure by name with arguments already in wire form. The name may carry a database, an
// owner and a number, as in "dbo.p;2". There is no batch around it, so nothing is split or
// compiled first, and a name that cannot even be read as tokens is answered like an unknown
// procedure.
BatchResult Connection::RunRpc(const std::string& name, const std::vector<RpcArg>& args) {
    BatchResult batch;
    Executor x{*this, batch, queryTimeout};
    Log(kLogSql, server_.name, number_, "RPC " + name);
    try {
        x.Fault("rpc", name);
        auto tokens = Tokenize(name);
        Cursor cur{tokens};
        QName q = ParseQname(cur);
        int group = 0;
        if (cur.AcceptOp(";") && cur.Peek().kind == Tok::kNumber)
            group = std::atoi(cur.Next().text.c_str());
        if (!cur.AtEnd()) cur.Syntax();
        x.Call(q, group, args, batch.statements);
    } catch (LexError&) {
        StatementResult r;
        r.failed = true;
        r.messages.push_back(
            {2812, 16, 1, "Could not find stored procedure '" + name + "'.", "", 1});
        batch.statements.push_back(std::move(r));
    } catch (ServerError& e) {
        // The same steps as in Run, in the same order: settle a conflict, answer a client error
        // alone, roll back if the error asks for it, then report a failed result.
        if (e.clientError == -1) e = x.ConflictError();
        if (e.clientError) {
            batch.clientError = e.clientError;
            return batch;
        }
        if (e.abortTran) x.RollbackAll();
        StatementResult r;
        r.failed = true;
        r.messages.push_back(e.msg);
        batch.statements.push_back(std::move(r));
    }
    return batch;
}

// Keeps the result of the last statement and drops the others; with no statement, `into` is left
// as it was. Unlike RunBatch, it lets a ServerError through to its caller.
void Connection::RunStatementText(const std::string& sql, StatementResult& into,
                                  const std::map<std::string, Value>& variables) {
    BatchResult batch;
    Executor x{*this, batch, queryTimeout};
    std::vector<StatementResult> out;
    x.RunText(sql, variables, out);
    if (!out.empty()) into = std::move(out.back());
}

// Lets a callback run SQL within its call. The statement sees the parameters as the caller passed
// them, and its result joins those the procedure answers.
void CallContext::Exec(const std::string& sql) {
    StatementResult r;
    connection.RunStatementText(sql, r, inputs);
    results.push_back(std::move(r));
}

namespace {

// What a text write needs once its pointer has been checked: the table, the column and the row.
struct TextTarget {
    ObjectInfo table;
    ColumnInfo column;
    TextPointer pointer;
};

// The TEXT or IMAGE value that "table.column", a text pointer and, when given, the value's
// text timestamp name; 7123 when they name none, or a value written since.
TextTarget ResolveTextTarget(Connection& c, const std::string& object, const std::string& pointer,
                             const std::string& timestamp) {
    auto tokens = TokensOf(object);
    Cursor cur{tokens};
    QName q = ParseQname(cur);
    // The name has to be at least table.column. Parsed like an object's name, it leaves the table
    // in the owner field.
    if (q.owner.empty() || !cur.AtEnd()) cur.Syntax();
    auto table = ResolveObject(c, q.db, q.owner);
    if (!table) Raise(208, 16, "Invalid object name '" + q.owner + "'.");
    auto cols = ColumnsOf(c, table->id);
    auto col = std::find_if(cols.begin(), cols.end(), [&](auto& column) {
        return strcasecmp(column.name.c_str(), q.name.c_str()) == 0;
    });
    auto ptr = TextPointer::Parse(pointer);
    std::string bad = "Invalid text pointer value 0x" + HexOf(pointer) + ".";
    if (col == cols.end() || !ptr || ptr->object != static_cast<std::uint32_t>(table->id) ||
        ptr->column != col->colid)
        Raise(7123, 16, bad);
    Stmt ts(c.Db(), "SELECT ts FROM _sim_textts WHERE object = ? AND colid = ? AND row = ?");
    ts.Bind(1, table->id).Bind(2, col->colid).Bind(3, ptr->rowid);
    // A value without a row in this table has not been given a pointer yet, so it cannot be
    // written this way. A timestamp that differs means the value was written since the caller read
    // it; an empty one skips that comparison.
    if (!ts.Step() || (!timestamp.empty() && timestamp != TsBytes(ts.Integer(0))))
        Raise(7123, 16, bad);
    return {*table, *col, *ptr};
}

} // namespace

// Makes the same checks as WriteText without changing anything, so a bad target can be refused
// before the data is there.
bool Connection::CheckTextWrite(const std::string& object, const std::string& pointer,
                                const std::string& timestamp, std::vector<Message>& messages) {
    try {
        ResolveTextTarget(*this, object, pointer, timestamp);
        return true;
    } catch (ServerError& e) {
        messages.push_back(e.msg);
        Log(kLogError, server_.name, number_, std::to_string(e.msg.number) + ": " + e.msg.text);
        return false;
    }
}

// Replaces a whole TEXT or IMAGE value and answers its new timestamp. The pointer stays the same,
// as the row and column do, but the old timestamp no longer matches. Errors end in `messages` with
// false, and the new timestamp is then left unset.
bool Connection::WriteText(const std::string& object, const std::string& pointer,
                           const std::string& timestamp, bool logging, const std::string& data,
                           std::vector<Message>& messages, std::string& newTimestamp) {
    BatchResult batch;
    Executor x{*this, batch, queryTimeout};
    Log(kLogSql, server_.name, number_,
        "WRITETEXT " + object + " 0x" + HexOf(pointer) + " (" + std::to_string(data.size()) +
            " bytes)");
    try {
        x.Fault("blob-write", object);
        TextTarget target = ResolveTextTarget(*this, object, pointer, timestamp);
        const DatabaseDef* def = server_.Database(database_);
        // A write without logging needs the database's select into option. The last argument makes
        // this error abort the transaction.
        if (!logging && def && !def->selectInto)
            Raise(7130, 16,
                  "UPDATETEXT/WRITETEXT without logging is not allowed while the select "
                  "into/bulkcopy option is off.",
                  true);
        std::int64_t stamp = 0;
        // The value and its timestamp change together or not at all. A new value under an old
        // timestamp would let a caller with outdated data overwrite it.
        x.InStatementSavepoint([&] {
            Stmt up(db_, "UPDATE " + QuoteIdent(target.table.sqliteName) + " SET " +
                             QuoteIdent(target.column.name) + " = ? WHERE rowid = ?");
            // TEXT is bound as text and IMAGE as bytes, so the stored kind fits the column when a
            // query reads it back.
            up.Bind(1, target.column.type.token == kTokText ? Value::Text(data) : Value::Blob(data))
                .Bind(2, target.pointer.rowid)
                .Step();
            stamp = NextTimestamp();
            Stmt set(db_, "INSERT OR REPLACE INTO _sim_textts VALUES(?, ?, ?, ?)");
            set.Bind(1, target.table.id)
                .Bind(2, target.column.colid)
                .Bind(3, target.pointer.rowid)
                .Bind(4, stamp)
                .Step();
        });
        // Handed out once the savepoint has been released, so the caller does not get a stamp that
        // was undone.
        newTimestamp = TsBytes(stamp);
        Counters().textWritten += static_cast<long>(data.size());
        return true;
    } catch (ServerError& e) {
        // The conflict is given its form first, as it may set the flag that the next line tests.
        if (e.clientError == -1) e = x.ConflictError();
        if (e.abortTran) x.RollbackAll();
        // The caller of this method reads messages and no client error number, so a client error
        // is turned into a message with its number and severity 6.
        if (e.clientError) e.msg = {e.clientError, 6, 1, "Write failed.", "", 1};
        messages.push_back(e.msg);
        Log(kLogError, server_.name, number_, std::to_string(e.msg.number) + ": " + e.msg.text);
        return false;
    }
}

} // namespace sqlsim
