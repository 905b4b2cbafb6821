// The ring play list reader: a small tokeniser over the list file and the
// lookups of a tune's file, length and display name.
#include "base/hw/play_list.h"

#include "base/util/wav_header.h"
#include "platform/unit_root.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum Token_Kind { TOK_END, TOK_OPEN, TOK_CLOSE, TOK_NUMBER, TOK_STRING, TOK_OTHER, TOK_BAD };

struct Token {
    Token_Kind kind = TOK_END;
    char text[PLAY_LIST_TOKEN_MAX + 1] = {};
    int length = 0;
    uint64_t number = 0;
};

bool ends_word(int c) { return c == EOF || isspace(c) || c == '<' || c == '>' || c == '"'; }

// Keeps one more character of the token; an overlong token is read to its
// end all the same (it stays one token) and spoilt.
void keep(Token& t, int c)
{
    if (t.length == PLAY_LIST_TOKEN_MAX) t.kind = TOK_BAD;
    else t.text[t.length++] = static_cast<char>(c);
}

// A string token: the characters up to the next double quote. White space,
// "<", ">", a control character or the end of the file before it spoil it
// (the character that did is left for the next token).
void read_string(FILE* f, Token& t)
{
    t.kind = TOK_STRING;
    for (;;) {
        int c = getc(f);
        if (c == '"') return;
        if (c == EOF || !isprint(c) || isspace(c) || c == '<' || c == '>') {
            if (c != EOF) ungetc(c, f);
            t.kind = TOK_BAD;
            return;
        }
        keep(t, c);
    }
}

// A word up to white space, "<", ">" or a quote: a number when it begins
// with a digit (and then must be all digits), another token otherwise.
void read_word(FILE* f, int c, Token& t)
{
    const bool number = isdigit(c) != 0;
    t.kind = number ? TOK_NUMBER : TOK_OTHER;
    for (;;) {
        keep(t, c);
        if (number && t.kind == TOK_NUMBER) {
            if (!isdigit(c)) t.kind = TOK_BAD;
            // Held below 2^40: anything that large is refused anyway.
            else t.number = std::min<uint64_t>(t.number * 10 + static_cast<uint64_t>(c - '0'), uint64_t{1} << 40);
        }
        c = getc(f);
        if (ends_word(c)) {
            if (c != EOF) ungetc(c, f);
            return;
        }
    }
}

Token next_token(FILE* f)
{
    Token t;
    int c;
    do c = getc(f);
    while (c != EOF && isspace(c));
    if (c == EOF) return t;
    if (c == '<') t.kind = TOK_OPEN;
    else if (c == '>') t.kind = TOK_CLOSE;
    else if (c == '"') read_string(f, t);
    else read_word(f, c, t);
    t.text[t.length < PLAY_LIST_TOKEN_MAX ? t.length : PLAY_LIST_TOKEN_MAX] = '\0';
    return t;
}

// The rest of an entry after its "<". False when it is malformed.
bool read_entry(FILE* f, Play_List_Entry& e)
{
    Token id = next_token(f);
    if (id.kind != TOK_NUMBER || id.number > 255) return false;
    Token path = next_token(f);
    if (path.kind != TOK_STRING || path.length > PLAY_LIST_PATH_MAX) return false;
    Token name = next_token(f);
    if (name.kind != TOK_STRING || name.length > PLAY_LIST_NAME_MAX) return false;
    Token length = next_token(f);
    if (length.kind != TOK_NUMBER || length.number > INT32_MAX) return false;
    if (next_token(f).kind != TOK_CLOSE) return false;
    e.id = static_cast<int>(id.number);
    memcpy(e.path, path.text, static_cast<size_t>(path.length) + 1);
    memcpy(e.name, name.text, static_cast<size_t>(name.length) + 1);
    e.length_ms = static_cast<uint32_t>(length.number);
    return true;
}

enum Walk_End { WALK_FOUND, WALK_END, WALK_MALFORMED };

// Calls each(entry) for every entry in order until it returns true.
template <typename Each>
Walk_End walk(FILE* f, Each each)
{
    for (;;) {
        Token t = next_token(f);
        if (t.kind == TOK_END) return WALK_END;
        if (t.kind != TOK_OPEN) continue;  // outside entries
        Play_List_Entry e{};
        if (!read_entry(f, e)) return WALK_MALFORMED;
        if (each(e)) return WALK_FOUND;
    }
}

// Opens the list and finds the id's entry: 0, -3 or -5.
int lookup(int id, Play_List_Entry& e)
{
    FILE* f = plat_fopen(RING_PLAY_LIST_FILE, "r");
    if (f == nullptr) return PLAY_LIST_NO_FILE;
    int r = play_list_find(f, id, &e);
    fclose(f);
    return r;
}

// The play length from the WAV file's header: its length, 0 when the header
// cannot be read, -3 when the file cannot be opened.
int length_from_wav(const char* path)
{
    if (!play_list_path_in_tunes(path)) return PLAY_LIST_NO_FILE;
    int fd = plat_open_regular(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return PLAY_LIST_NO_FILE;
    Wav_Header header;
    int ms = 0;
    if (ms_read_wav_header_from_fd(&header, fd) != -1) {
        // The samples the file holds bound what the header says.
        struct stat st;
        const off_t data_at = lseek(fd, 0, SEEK_CUR);
        if (data_at >= 0 && fstat(fd, &st) == 0) {
            const uint64_t in_file = st.st_size > data_at ? static_cast<uint64_t>(st.st_size - data_at) : 0;
            if (header.data_chunk.len > in_file) {
                printf("%s: header says %u data bytes, the file holds %llu: length taken from the file\n", path,
                       static_cast<unsigned>(header.data_chunk.len), static_cast<unsigned long long>(in_file));
                header.data_chunk.len = static_cast<uint32_t>(in_file);
            }
        }
        printf("header.data_chunk.len = %d, \nheader.format_chunk.rate = %d, \nheader.format_chunk.channel = %d\n "
               "header.format_chunk.bitpspl = %d\n",
               static_cast<int>(header.data_chunk.len), static_cast<int>(header.format_chunk.rate),
               header.format_chunk.channel, header.format_chunk.bitpspl);
        const unsigned divisor = header.format_chunk.rate * header.format_chunk.channel *
                                 static_cast<unsigned>(header.format_chunk.bitpspl / 8);
        // A header without rate, channels or whole bytes gives no length.
        if (divisor != 0) {
            const double length = static_cast<double>(header.data_chunk.len) * 1000.0 / divisor;
            ms = length < INT32_MAX ? static_cast<int>(length) : INT32_MAX;
        }
    }
    close(fd);
    return ms;
}

}  // namespace

bool play_list_path_in_tunes(const char* path)
{
    if (path == nullptr) return false;
    const std::string_view p(path), dir(RING_TUNES_DIR);
    const std::string_view name = p.size() > dir.size() && p.compare(0, dir.size(), dir) == 0 ? p.substr(dir.size())
                                                                                                 : std::string_view();
    // One file name: no folder below, no way back up.
    if (!name.empty() && name.find('/') == std::string_view::npos && name != "." && name != "..") return true;
    printf("play list: %s is not a tune of %s: refused\n", path, RING_TUNES_DIR);
    return false;
}

int play_list_find(FILE* list, int id, Play_List_Entry* entry)
{
    Walk_End r = walk(list, [&](const Play_List_Entry& e) {
        if (e.id != id) return false;
        *entry = e;
        return true;
    });
    return r == WALK_FOUND ? 0 : PLAY_LIST_NOT_FOUND;
}

int play_list_count(FILE* list, int* count)
{
    *count = 0;
    Walk_End r = walk(list, [&](const Play_List_Entry& e) {
        if (e.id < PLAY_LIST_TUNE_ID_LIMIT) ++*count;
        return false;
    });
    return r == WALK_END ? 0 : PLAY_LIST_NOT_FOUND;
}

int PlayList_GetFileName(char* dst, int id)
{
    Play_List_Entry e{};
    int r = lookup(id, e);
    if (r == 0) memcpy(dst, e.path, strlen(e.path) + 1);
    return r;
}

int PlayList_GetDispName(char* dst, int id)
{
    Play_List_Entry e{};
    int r = lookup(id, e);
    if (r == 0) memcpy(dst, e.name, strlen(e.name) + 1);
    return r;
}

int PlayList_GetUsingLength_ms(int id, int* ms)
{
    Play_List_Entry e{};
    int r = lookup(id, e);
    if (r == PLAY_LIST_NO_FILE) return r;
    if (r == PLAY_LIST_NOT_FOUND) {
        *ms = PLAY_LIST_NOT_FOUND;
        return PLAY_LIST_NOT_FOUND;
    }
    int length = e.length_ms != 0 ? static_cast<int>(e.length_ms) : length_from_wav(e.path);
    if (length < 0) return length;
    *ms = length;
    return length;
}

int PlayList_GetNumTunes(int* count)
{
    FILE* f = plat_fopen(RING_PLAY_LIST_FILE, "r");
    if (f == nullptr) return PLAY_LIST_NO_FILE;
    int r = play_list_count(f, count);
    fclose(f);
    return r;
}
