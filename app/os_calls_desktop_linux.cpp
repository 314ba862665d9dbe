// The application's calls into the desktop's shared libraries (GIO), kept
// apart from os_calls_linux.cpp, which the elevation helper also links.
#include <gio/gio.h>

#include "app/os_calls.h"

namespace sorvanta::app {

bool openWithDefaultProgram(const std::string& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    g_object_unref(file);
    GError* error = nullptr;
    const gboolean started = g_app_info_launch_default_for_uri(uri, nullptr, &error);
    g_free(uri);
    if (error != nullptr) g_error_free(error);
    return started;
}

}  // namespace sorvanta::app
