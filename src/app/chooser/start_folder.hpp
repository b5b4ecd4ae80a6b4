#pragma once
// Where a chooser opens: the first of the request's start folders that is a folder (for saving,
// one the user may write into), else the home folder. The chooser program looks, never the
// application: a start folder may lie on a volume that does not answer.

#include <string>

#include "ui/chooser/file_chooser_request.hpp"

namespace drivlet::chooser {

std::string startFolder(const ui::FileChooserRequest& request, const std::string& home);

}  // namespace drivlet::chooser
