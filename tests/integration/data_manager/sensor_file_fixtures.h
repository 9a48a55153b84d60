// Sensor files for the data manager's tests: long sets that take several write chunks, and the
// check that the sensor's profiles and activity lists line up.
#pragma once

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "vantrel/data_manager/activity_log.h"
#include "vantrel/data_manager/named_collection.h"
#include "vantrel/data_manager/record_fields.h"
#include "vantrel/data_manager/sensor_files.h"

namespace vantrel::data_manager {

inline size_t CountEntries(const std::string& json_array) { return nlohmann::json::parse(json_array).size(); }

// Curves that take three chunks to write.
inline std::string ManyCurves(int count) {
  std::mt19937 random(3);
  nlohmann::json curves = nlohmann::json::array();
  for (int i = 0; i < count; ++i) {
    curves.push_back({{"curvename", "Curve" + std::to_string(i)},
                      {"maxpulses", std::to_string(1 + random() % 90)},
                      {"deadzone", std::to_string(random() % 20000)},
                      {"y1", std::to_string(random() % 32767)},
                      {"y2", std::to_string(random() % 32767)},
                      {"y3", std::to_string(random() % 32767)},
                      {"y4", std::to_string(random() % 32767)},
                      {"y5", std::to_string(random() % 32767)},
                      {"sprintthreshold", std::to_string(random() % 32767)}});
  }
  return curves.dump();
}

// Profiles of `count` each with one activity naming it, spanning several write chunks.
inline std::pair<std::string, std::string> ManyProfilesWithLogs(int count) {
  nlohmann::json profiles = nlohmann::json::array();
  nlohmann::json logs = nlohmann::json::array();
  for (int i = 0; i < count; ++i) {
    const std::string name = "Runner" + std::to_string(i);
    profiles.push_back({{"profilename", name}, {"nummagnets", std::to_string(1 + i % 7)}, {"weight", std::to_string(50 + i)}});
    logs.push_back(nlohmann::json::array({{{"id", 1}, {"profile", name}, {"startedAt", 1000 + i}}}));
  }
  return {profiles.dump(), logs.dump()};
}

// The sensor's profiles and lists: as many, and each list under its own profile.
inline void ExpectSensorAligned(const std::string& profiles_text, const std::string& logs_text, size_t count) {
  ProfileSet profiles;
  ASSERT_NO_THROW(ParseProfileSet(profiles, profiles_text));
  ActivityLogSet logs;
  ASSERT_NO_THROW(ParseActivityLogSet(logs, logs_text));
  ASSERT_EQ(profiles.GetCount(), count);
  ASSERT_EQ(logs.GetCount(), count);
  for (size_t i = 0; i < count; ++i) {
    for (const auto& a : logs.GetAt(i)->Snapshot()) EXPECT_EQ(a.profile, NameOf(*profiles.GetAt(i))) << i;
  }
}

}  // namespace vantrel::data_manager
