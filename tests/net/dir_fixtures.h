// Fixture tables of the directory and registry tests, in the table-file form.
#pragma once

#include <string>
#include <vector>

namespace dir_test {

// A table file: the key and max lines as given ("RID,FILENAME", "40,80"),
// one value line per row.
inline std::string table(const std::string& keys, const std::string& maxes, const std::vector<std::string>& rows)
{
    std::string s = "[TABLE_KEY_NAME]\r\nkey=," + keys + "\r\nmax=," + maxes + "\r\n[TABLE_KEY_VALUE]\r\n";
    for (const auto& r : rows) s += "value=," + r + "\r\n";
    return s;
}

inline std::string ip_map(const std::vector<std::string>& rows)
{
    return table("GATEWAY_SN,DEVICE_TYPE,PROPERTY,IP_ADDR,EXTEND_MODE,NAME,INPUT_PREFIX", "20,20,20,20,20,20,8",
                 rows);
}

inline std::string device_map(const std::vector<std::string>& rows)
{
    return table("GATEWAY_SN,ADDR,INPUT,NAME,VIRTUAL_DEVICE", "20,20,8,20,20", rows);
}

inline std::string video_resources(const std::vector<std::string>& rows)
{
    return table("LOCAL_VRES_ID,NAME,ENABLE", "20,20,1", rows);
}

inline std::string registry(const std::vector<std::string>& rows)
{
    return table("RID,FILENAME,GET_TIME,ERR_CODE,LAST_UPDATE,UPDATE_RESULT", "40,80,40,40,40,40", rows);
}

}  // namespace dir_test
