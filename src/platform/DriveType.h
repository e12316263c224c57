#pragma once

namespace vorlin::platform {

// Kind of volume a folder lies on.
enum class DriveType { Unknown, NoRootDir, Removable, Fixed, Remote, CdRom, RamDisk };

} // namespace vorlin::platform
