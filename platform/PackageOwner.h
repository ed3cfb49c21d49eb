// Which package of the system's package manager (dpkg) installed a file: its database under a machine root
// keeps one file list per package, <root>/var/lib/dpkg/info/<package>.list, one installed path a line, as
// the machine under that root sees it (a path under <root> is listed without <root>).
#pragma once

#include <string>

namespace plat {

// The package whose file list names the file (an absolute path of this machine, under machineRoot; "" or
// "/": the real root); empty when none does, the file is not under the machine root, or there is no
// database. A list that cannot be read counts as naming nothing.
std::string PackageOwning(const std::string& machineRoot, const std::string& path);

}  // namespace plat
