// Lookups in the built-in message table and the translators' template.
#include "ui/mesg_text.h"

#include "platform/unit_root.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Finds rows of global_mesg_text_tab by id or by name and writes the whole table out as a UTF-16LE
// template. The two private finders walk the rows one after another until the end row, so that row
// must be present. The public getters turn a missing row into nullptr or -1, and the strings they
// return lie in the table itself, so callers must not free them.
const Mesg_Text_Row* row_of_id(uint32_t id)
{
    if (id == MESG_TEXT_END_ID) return nullptr;
    for (const Mesg_Text_Row* r = global_mesg_text_tab; r->id != MESG_TEXT_END_ID; r++)
        if (r->id == id) return r;
    return nullptr;
}

const Mesg_Text_Row* row_of_name(const char* name)
{
    if (name == nullptr) return nullptr;
    const size_t prefix = strlen(MESG_TEXT_PREFIX);
    // Comparing starts behind the prefix, so a row name shorter than MESG_TEXT_PREFIX would be
    // read past its end.
    for (const Mesg_Text_Row* r = global_mesg_text_tab; r->id != MESG_TEXT_END_ID; r++)
        if (strcmp(r->name + prefix, name) == 0) return r;
    return nullptr;
}

void put_utf16le(std::string& out, const char* ascii)
{
    for (const char* p = ascii; *p != '\0'; p++) {
        // A zero high byte follows the character: 'A' becomes 41 00. This is valid UTF-16 for
        // ASCII input only.
        out += *p;
        out += '\0';
    }
}

}  // namespace

const char* get_global_mesg_org_with_id(uint32_t id)
{
    const Mesg_Text_Row* r = row_of_id(id);
    return r == nullptr ? nullptr : r->name + strlen(MESG_TEXT_PREFIX);
}

const char* get_global_mesg_tra_with_id(uint32_t id)
{
    const Mesg_Text_Row* r = row_of_id(id);
    return r == nullptr ? nullptr : r->text;
}

const char* get_global_mesg_tra_with_org(const char* name)
{
    const Mesg_Text_Row* r = row_of_name(name);
    return r == nullptr ? nullptr : r->text;
}

int get_global_mesg_id_with_org(const char* name)
{
    const Mesg_Text_Row* r = row_of_name(name);
    return r == nullptr ? -1 : static_cast<int>(r->id);
}

int export_global_mesg_text_file()
{
    std::string out = "\xFF\xFE";
    int total = 0;
    for (const Mesg_Text_Row* r = global_mesg_text_tab; r->id != MESG_TEXT_END_ID; r++, total++) {
        put_utf16le(out, r->name);
        put_utf16le(out, ",");
        put_utf16le(out, r->text);
        put_utf16le(out, "\r\n");
    }
    // The text is full of zero bytes, so its length must come from size(), not from strlen.
    if (plat_write_file_atomic(MESG_TEXT_EXPORT_FILE, out.data(), out.size()) != 0) {
        printf("open menu language locale failed...\n");
        return -1;
    }
    printf("==========export_global_mesg_text:total=%d=======\n", total);
    return 0;
}
