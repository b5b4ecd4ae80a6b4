#pragma once
// Hands one URL the system opened with the application to the app model, which recognises the
// control URL and ignores every other one.

#include <string>

#include "model/app_model.hpp"

namespace drivlet {

void handControlURLToModel(AppModel& model, const std::string& url);

}  // namespace drivlet
