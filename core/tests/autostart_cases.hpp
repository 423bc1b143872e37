// The start-with-the-system cases every store must agree on: what a reconcile finds, does and logs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "autostart.hpp"

namespace qh::autostart_cases {

inline constexpr std::string_view kPath = "/opt/Quill Haven/quill";
inline constexpr std::string_view kWanted = "\"/opt/Quill Haven/quill\" --minimized";
inline constexpr std::string_view kOld = "\"/old/place/quill\" --minimized";

inline const std::string kDisabledBytes = std::string("\x03\0\0\0\0\0\0\0\0\0\0\0", 12);

enum class Legacy { None, Enabled, Disabled };

struct Case {
  const char* name;
  bool enabled;
  std::optional<std::string_view> current;  // the entry's command before
  bool current_disabled;
  Legacy legacy;
  AutostartOutcome outcome;
  std::optional<std::string> log;
  std::optional<std::string_view> command_after;  // none: no entry afterwards
};

inline const std::vector<std::string> kLegacyRemoved = {"Quill Haven"};

inline const Case kCases[] = {
    {"first start creates",
     true,
     std::nullopt,
     false,
     Legacy::None,
     {{}, false, AutostartWrite::Created},
     "arrancar con Windows: quitadas [], escrita Some(false), desmarcado false",
     kWanted},
    {"same path again changes nothing", true, kWanted, false, Legacy::None, {}, std::nullopt, kWanted},
    {"moved program rewrites",
     true,
     kOld,
     false,
     Legacy::None,
     {{}, false, AutostartWrite::Rewritten},
     "arrancar con Windows: quitadas [], escrita Some(true), desmarcado false",
     kWanted},
    {"disabled entry stays as it is", true, kWanted, true, Legacy::None, {}, std::nullopt, kWanted},
    {"disabled entry moved keeps its switch",
     true,
     kOld,
     true,
     Legacy::None,
     {{}, false, AutostartWrite::Rewritten},
     "arrancar con Windows: quitadas [], escrita Some(true), desmarcado false",
     kWanted},
    {"enabled legacy is replaced",
     true,
     std::nullopt,
     false,
     Legacy::Enabled,
     {kLegacyRemoved, false, AutostartWrite::Created},
     "arrancar con Windows: quitadas [\"Quill Haven\"], escrita Some(false), desmarcado false",
     kWanted},
    {"disabled legacy unticks",
     true,
     std::nullopt,
     false,
     Legacy::Disabled,
     {kLegacyRemoved, true, AutostartWrite::None},
     "arrancar con Windows: quitadas [\"Quill Haven\"], escrita None, desmarcado true",
     std::nullopt},
    {"legacy beside a current entry",
     true,
     kWanted,
     false,
     Legacy::Disabled,
     {kLegacyRemoved, false, AutostartWrite::None},
     "arrancar con Windows: quitadas [\"Quill Haven\"], escrita None, desmarcado false",
     kWanted},
    {"setting off still removes legacy",
     false,
     kOld,
     false,
     Legacy::Enabled,
     {kLegacyRemoved, false, AutostartWrite::None},
     "arrancar con Windows: quitadas [\"Quill Haven\"], escrita None, desmarcado false",
     kOld},
    {"setting off leaves nothing to do", false, std::nullopt, false, Legacy::None, {}, std::nullopt, std::nullopt},
};

}  // namespace qh::autostart_cases
