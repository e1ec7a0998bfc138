// The files the backup_three_items scenario serves: where each stands
// under Downloads/ after a backup, its size and the seed of its synthetic
// bytes, its Last-Modified date and the address path that serves it.
#pragma once

#include <cstdint>
#include <string>

namespace hw::e2e {

struct ServedFile {
  std::string path;  // under Downloads/
  uint64_t size, seed;
  std::string last_modified;
  std::string served_at;
};

inline const ServedFile kThreeItemFiles[] = {
    {"star-voyager/1_star-voyager-linuxtar_20240115.gz", 300000, 1101,
     "Mon, 15 Jan 2024 23:30:00 GMT", "/files/1101/sv-linux.tar.gz"},
    {"star-voyager/StarVoyager-Windows.zip", 200000, 1102, "Tue, 20 Feb 2024 10:00:00 GMT",
     "/b/1102/StarVoyager-Windows.zip"},
    {"cafe-night/cafe_night_ost.zip", 150000, 2201, "Wed, 06 Mar 2024 08:15:30 GMT", "/blobs/2201"},
    {"cafe-night/CafeNight-1.0.apk", 120000, 2202, "Wed, 06 Mar 2024 08:20:00 GMT",
     "/cafe-night/CafeNight-1.0.apk"},
    {"hollow-deep/2_hollow20deep20manual_20231201.pdf", 80000, 3302,
     "Fri, 01 Dec 2023 12:00:00 GMT", "/files/3302/Hollow%20Deep%20Manual.pdf"},
    {"hollow-deep/3_hollow-deep-12_20240302.zip", 250000, 3303, "Sat, 02 Mar 2024 18:45:00 GMT",
     "/files/3303/hollow-deep-1.2.zip"},
    {"hollow-deep/deep-extras.zip", 50000, 3304, "Sun, 03 Mar 2024 07:00:00 GMT", "/blobs/3304"},
};

}  // namespace hw::e2e
