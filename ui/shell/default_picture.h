#pragma once

#include <QImage>

namespace corvane {

// The built-in 854 x 480 background: drawn here, so the program carries no picture file.
QImage DefaultBackgroundPicture();

}  // namespace corvane
