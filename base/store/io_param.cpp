// Parameter catalogue: names, key and value texts, the factory file's text.
#include "base/store/io_param.h"

#include "base/store/qel_table.h"

#include <cstdio>
#include <memory>

namespace {

// Turns the parameter catalogue into text: names, row keys, number and default texts, and from
// these the whole factory table. Compile-time checks first prove that the catalogue's rows can be
// indexed directly and that its widths and text defaults are usable.
constexpr const char* kNames[IO_PARAM_COUNT] = {
#define IO_PARAM_NAME_ENTRY(index, name, ...) #name,
    IO_PARAM_CATALOGUE(IO_PARAM_NAME_ENTRY, IO_PARAM_NAME_ENTRY)
#undef IO_PARAM_NAME_ENTRY
};

// Row i of the catalogue list is index i: the tables above rely on it.
constexpr bool catalogue_in_order()
{
    int expected = 0;
    bool ok = true;
// Each row's index must equal the running count, so a swapped, repeated or skipped row stops the
// build.
#define IO_PARAM_ORDER_ENTRY(index, ...) ok = ok && (index) == expected++;
    IO_PARAM_CATALOGUE(IO_PARAM_ORDER_ENTRY, IO_PARAM_ORDER_ENTRY)
#undef IO_PARAM_ORDER_ENTRY
    return ok && expected == IO_PARAM_COUNT;
}
static_assert(catalogue_in_order(), "catalogue rows out of index order");

// Texts are stored whole in the value column, up to 64 bytes.
constexpr bool text_defaults_fit()
{
    for (int i = 0; i < IO_PARAM_COUNT; i++) {
        int w = EEPROM_ADDR[i].width;
        // Byte 0 of a text's constant is its length: "WQ IM" gives 5, within width 15.
        if (w > 4 && w != IO_PARAM_WIDTH_VAR && (ptrRomTab[i][0] > w || w > 64)) return false;
        // Widths 1 to 4 mean numbers and 8 upwards texts; 0 and 5 to 7 are refused.
        if (w == 0 || (w > 4 && w < 8)) return false;
    }
    return true;
}
static_assert(text_defaults_fit(), "a text default is longer than its width");

}  // namespace

const char* io_param_name(int index)
{
    return io_param_valid(index) ? kNames[index] : "";
}

std::string io_param_default_text(int index)
{
    if (!io_param_is_text(index)) return {};
    const uint8_t* rom = ptrRomTab[index];
    return std::string(reinterpret_cast<const char*>(rom + 1), rom[0]);
}

std::string io_param_key(int index)
{
    char key[16];
    snprintf(key, sizeof key, "0x%08x", io_param_id(index));
    return key;
}

std::string io_param_number_text(int index, uint32_t value)
{
    char text[16];
    // The precision is a minimum, so a value too big for the width is not cut: 300 at width 1
    // gives "0x12c".
    snprintf(text, sizeof text, "0x%.*x", 2 * io_param_width(index), value);
    return text;
}

int io_param_default_table_text(std::string& out)
{
    const Qel_Key_Name names[2] = {{4, IO_PARAM_COLUMN_ADDR}, {5, IO_PARAM_COLUMN_VALUE}};
    const int32_t max[2] = {IO_PARAM_ADDR_MAX, IO_PARAM_VALUE_MAX};
    // free_qel_table_file_buffer is the deleter, so the table is released on the early returns
    // too.
    std::unique_ptr<Qel_Table, int (*)(Qel_Table*)> t(create_one_qel_table(2, names, max),
                                                       free_qel_table_file_buffer);
    if (t == nullptr) return -1;
    for (int i = 0; i < IO_PARAM_COUNT; i++) {
        std::string row = io_param_key(i) + ",";
        // Key and value are joined by a comma into one record; index 52 gives "0x00001035,0x001e".
        row += io_param_is_number(i) ? io_param_number_text(i, io_param_default(i)) : io_param_default_text(i);
        Qel_Table_Record r{static_cast<int32_t>(row.size()), row.data()};
        if (add_one_qel_record(t.get(), &r) != 0) return -1;
    }
    return qel_table_file_text(t.get(), out);
}
