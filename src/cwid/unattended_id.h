#pragma once

#include <optional>
#include <string>

#include "platform/files.h"
#include "program/start_settings.h"

namespace foxtone {

// Why a fox started with --auto may not go on the air: it would send an identification that
// keys nothing, CW.DAT being missing, unreadable, empty or without a character of the Morse
// table. Nothing when it identifies, or needs no identification (--no-id), or is not started
// with --auto (an operator is there to see row 25). Only reads CW.DAT.
std::optional<std::string> UnattendedIdRefusal(const StartSettings& start, Files& files);

}  // namespace foxtone
