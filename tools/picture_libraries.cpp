// picture_libraries.cpp - documented in picture_libraries.h.

#include "picture_libraries.h"

#include <dlfcn.h>

namespace {

// One shared library, opened at most once: its handle, or why there is
// none.
struct library {
   const char *soname;
   const char *use;   // what it is needed for, the start of the message
   void *handle;
   std::string failure;
};

bool open_library(library &lib)
{
   // Lazy: of the hundreds of functions a library has, a run calls a few.
   lib.handle = dlopen(lib.soname, RTLD_LAZY | RTLD_LOCAL);
   if (!lib.handle)
      lib.failure = std::string(lib.use) + ", which cannot be loaded: " + dlerror();
   return lib.handle != nullptr;
}

// Sets *call to the library's function name, of the type the header
// declares it with.
template <class F>
bool take(library &lib, const char *name, F *call)
{
   void *address = dlsym(lib.handle, name);
   if (!address) {
      lib.failure = std::string(lib.use) + ", whose " + lib.soname + " lacks " + name;
      return false;
   }
   *call = reinterpret_cast<F>(address);
   return true;
}

// calls, when the library and every function of it were found; else null,
// with *why saying what was not.
template <class Calls>
const Calls *found(const library &lib, bool ready, const Calls &calls, std::string *why)
{
   if (!ready)
      *why = lib.failure;
   return ready ? &calls : nullptr;
}

}  // namespace

const png_calls *png_library(std::string *why)
{
   static library lib = {ALGIF_PNG_SONAME, "PNG is written with libpng", nullptr, ""};
   static png_calls calls;
   static const bool ready =
      open_library(lib) && take(lib, "png_create_write_struct", &calls.create_write_struct) &&
      take(lib, "png_create_info_struct", &calls.create_info_struct) &&
      take(lib, "png_destroy_write_struct", &calls.destroy_write_struct) &&
      take(lib, "png_set_longjmp_fn", &calls.set_longjmp_fn) &&
      take(lib, "png_init_io", &calls.init_io) && take(lib, "png_set_IHDR", &calls.set_IHDR) &&
      take(lib, "png_set_PLTE", &calls.set_PLTE) && take(lib, "png_set_tRNS", &calls.set_tRNS) &&
      take(lib, "png_write_info", &calls.write_info) &&
      take(lib, "png_write_row", &calls.write_row) && take(lib, "png_write_end", &calls.write_end);
   return found(lib, ready, calls, why);
}

const stb_calls *stb_library(std::string *why)
{
   static library lib = {ALGIF_STB_SONAME, "it is read with stb_image", nullptr, ""};
   static stb_calls calls;
   static const bool ready =
      open_library(lib) && take(lib, "stbi_info", &calls.info) &&
      take(lib, "stbi_load", &calls.load) &&
      take(lib, "stbi_failure_reason", &calls.failure_reason) &&
      take(lib, "stbi_image_free", &calls.image_free);
   return found(lib, ready, calls, why);
}
