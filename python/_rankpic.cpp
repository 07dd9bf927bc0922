// rankpic._rankpic: the C interface as a CPython extension module.
//
// Pictures reach the library in the memory they are in: a buffer of uint8
// with shape (400, 640, 3) or (400, 640, 4), RGB or RGBA, whose rows may be
// any stride apart as long as each row's pixels lie together; or 768000
// contiguous bytes of RGB. The package's __init__.py copies arrays of any
// other strides into such ones and gives the messages in numpy's terms; what
// is checked here again is everything that would otherwise hand the library a
// wrong layout or let it read or write outside a buffer.
//
// No call takes fresh memory of picture or stream size: encode writes into a
// room for the longest stream that each thread keeps (and the library's
// quality encoder works in planes that each thread keeps), and the arrays
// decode returns lie in picture blocks that each thread keeps when arrays let
// them go (below). The interpreter lock is released around every encode and
// decode: they touch only the buffers held here and memory of the calling
// thread's own, so other Python threads run meanwhile and several threads
// code pictures at once.
//
// Picture files are read through the converter's own library
// (picture_files/, the target rankpic_image_formats): read_picture below runs
// the very steps rankpic-convert runs on its input, so that a file gives the
// same picture in Python as in the converter, and writes PNG, PPM and JPEG
// with the converter's writers, so that the bytes are the same too.
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "picture_files/fit.h"
#include "picture_files/image_formats.h"
#include "picture_files/input.h"
#include "picture_files/jpeg.h"
#include "picture_files/load_picture.h"
#include "picture_files/png.h"
#include "picture_files/ppm.h"
#include "rankpic/rankpic.h"
#include "rankpic/rankpic.hpp"

namespace {

PyObject* error_type = nullptr;  // rankpic.Error, created once at import

// A buffer view released when it goes out of scope.
class BufferView {
 public:
  BufferView() = default;
  BufferView(const BufferView&) = delete;
  BufferView& operator=(const BufferView&) = delete;
  ~BufferView() {
    if (held_) PyBuffer_Release(&view_);
  }

  // False with a Python exception set when `object` cannot export such a buffer.
  bool acquire(PyObject* object, int flags) {
    if (PyObject_GetBuffer(object, &view_, flags) != 0) return false;
    held_ = true;
    return true;
  }
  const Py_buffer& view() const { return view_; }

 private:
  Py_buffer view_{};
  bool held_ = false;
};

// Raises rankpic.Error with the library's message and its code as `code`.
PyObject* raise_library_error(int code) {
  PyObject* exception = PyObject_CallFunction(error_type, "s", rankpic_error_message(code));
  if (!exception) return nullptr;
  PyObject* code_object = PyLong_FromLong(code);
  if (code_object && PyObject_SetAttrString(exception, "code", code_object) == 0) {
    PyErr_SetObject(error_type, exception);
  }
  Py_XDECREF(code_object);
  Py_DECREF(exception);
  return nullptr;
}

// A picture in the caller's memory, as the library takes it.
struct Picture {
  std::uint8_t* pixels = nullptr;
  std::size_t size = 0;
  rankpic_layout layout = RANKPIC_LAYOUT_RGB;
  std::size_t stride = 0;
};

constexpr const char* kPictureForms =
    "uint8 of shape (400, 640, 3) or (400, 640, 4) with each row's pixels together (strides (s, 3, 1) or "
    "(s, 4, 1), s at least a row), or 768000 contiguous bytes";

// The layout of a buffer exported with its format, shape and strides; false
// with a Python exception set where the library cannot take it as it lies.
bool picture_in(const Py_buffer& view, const char* what, Picture& picture) {
  // Exported with PyBUF_FORMAT, a buffer names its format; "B" is uint8.
  if (!view.format || std::strcmp(view.format, "B") != 0) {
    PyErr_Format(PyExc_TypeError, "%s of format '%s', expected %s", what, view.format ? view.format : "",
                 kPictureForms);
    return false;
  }
  const Py_ssize_t* shape = view.shape;
  const Py_ssize_t* strides = view.strides;
  if (view.ndim == 1 && shape[0] == Py_ssize_t{RANKPIC_PICTURE_BYTES} && strides[0] == 1) {
    picture.layout = RANKPIC_LAYOUT_RGB;
    picture.stride = 0;
  } else if (view.ndim == 3 && shape[0] == RANKPIC_HEIGHT && shape[1] == RANKPIC_WIDTH &&
             (shape[2] == 3 || shape[2] == 4) && strides[2] == 1 && strides[1] == shape[2] &&
             strides[0] >= shape[2] * RANKPIC_WIDTH) {
    picture.layout = shape[2] == 3 ? RANKPIC_LAYOUT_RGB : RANKPIC_LAYOUT_RGBA;
    picture.stride = static_cast<std::size_t>(strides[0]);
  } else {
    PyErr_Format(PyExc_ValueError, "%s is not %s", what, kPictureForms);
    return false;
  }
  picture.pixels = static_cast<std::uint8_t*>(view.buf);
  picture.size = rankpic_pixels_size(picture.layout, picture.stride);
  return true;
}

// The encoder as the package passes it: ENCODER_STANDARD or ENCODER_QUALITY.
bool encoder_in(PyObject* object, rankpic_encoder& encoder) {
  const long value = PyLong_AsLong(object);
  if (value == -1 && PyErr_Occurred()) return false;
  if (value != RANKPIC_ENCODER_STANDARD && value != RANKPIC_ENCODER_QUALITY) {
    PyErr_Format(PyExc_ValueError, "encoder %ld, expected ENCODER_STANDARD (%d) or ENCODER_QUALITY (%d)", value,
                 RANKPIC_ENCODER_STANDARD, RANKPIC_ENCODER_QUALITY);
    return false;
  }
  encoder = static_cast<rankpic_encoder>(value);
  return true;
}

// Room for the longest stream, one for each thread that encodes. The encoder
// writes the stream there and it is copied out at its own length. A buffer of
// this size made anew for every call would come fresh from the kernel each
// time (glibc maps allocations this large on their own and unmaps them when
// freed), page by page as the stream is written; these pages stay with the
// thread, so only its longest stream so far has cost fresh pages.
std::uint8_t* stream_room() {
  thread_local std::unique_ptr<std::uint8_t[]> room;
  if (!room) room.reset(new (std::nothrow) std::uint8_t[RANKPIC_MAX_STREAM_BYTES]);
  return room.get();
}

// Memory for the pictures decode returns: numpy arrays over blocks of one
// picture each, exported through the buffer protocol. A block that an array
// lets go is kept by the thread that lets it go, up to two, and that thread's
// next new pictures take them: a loop that keeps one picture while it decodes
// the next works in two blocks whose pages stay mapped. Fresh picture-sized
// memory from the allocator for every call would fault in anew from the
// kernel whenever the allocator had handed it back in between, as glibc does
// depending on what else the process allocates (the quality encoder's own
// working memory, for one).
class SparePictures {
 public:
  std::uint8_t* take() {
    for (auto& spare : spares_) {
      if (spare) return spare.release();
    }
    return new (std::nothrow) std::uint8_t[RANKPIC_PICTURE_BYTES];
  }
  void give_back(std::uint8_t* pixels) {
    for (auto& spare : spares_) {
      if (!spare) {
        spare.reset(pixels);
        return;
      }
    }
    delete[] pixels;
  }

 private:
  std::unique_ptr<std::uint8_t[]> spares_[2];
};

thread_local SparePictures spare_pictures;

struct PictureMemory {
  PyObject ob_base;  // what PyObject_HEAD declares
  std::uint8_t* pixels;
};

PyTypeObject* picture_memory_type = nullptr;  // created once at import

int picture_memory_buffer(PyObject* self, Py_buffer* view, int flags) {
  auto* memory = reinterpret_cast<PictureMemory*>(self);
  return PyBuffer_FillInfo(view, self, memory->pixels, RANKPIC_PICTURE_BYTES, 0, flags);
}

void picture_memory_dealloc(PyObject* self) {
  spare_pictures.give_back(reinterpret_cast<PictureMemory*>(self)->pixels);
  PyTypeObject* type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);
}

PyType_Slot picture_memory_slots[] = {{Py_bf_getbuffer, reinterpret_cast<void*>(picture_memory_buffer)},
                                      {Py_tp_dealloc, reinterpret_cast<void*>(picture_memory_dealloc)},
                                      {0, nullptr}};

PyType_Spec picture_memory_spec = {"rankpic._rankpic.PictureMemory", sizeof(PictureMemory), 0,
                                   Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, picture_memory_slots};

// new_picture() -> an object with a writable buffer of 768000 bytes, their
// values unspecified: the memory of a new picture for decode.
PyObject* new_picture(PyObject*, PyObject*) {
  std::uint8_t* pixels = spare_pictures.take();
  if (!pixels) return PyErr_NoMemory();
  PictureMemory* memory = PyObject_New(PictureMemory, picture_memory_type);
  if (!memory) {
    spare_pictures.give_back(pixels);
    return nullptr;
  }
  memory->pixels = pixels;
  return reinterpret_cast<PyObject*>(memory);
}

// encode(picture, encoder) -> bytes
PyObject* encode(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (nargs != 2) return PyErr_Format(PyExc_TypeError, "encode takes 2 arguments, got %zd", nargs);
  rankpic_encoder encoder;
  if (!encoder_in(args[1], encoder)) return nullptr;
  BufferView view;
  if (!view.acquire(args[0], PyBUF_RECORDS_RO)) return nullptr;
  Picture picture;
  if (!picture_in(view.view(), "picture", picture)) return nullptr;
  std::uint8_t* room = stream_room();
  if (!room) return PyErr_NoMemory();

  std::size_t stream_size = 0;
  rankpic_status code;
  Py_BEGIN_ALLOW_THREADS;
  code = rankpic_encode(picture.pixels, picture.size, picture.layout, picture.stride, encoder, room,
                        RANKPIC_MAX_STREAM_BYTES, &stream_size);
  Py_END_ALLOW_THREADS;
  if (code != RANKPIC_OK) return raise_library_error(code);
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(room), static_cast<Py_ssize_t>(stream_size));
}

// decode_into(data, out) -> None; data: contiguous bytes, out: a writable
// picture. After a damaged stream, out's pixels hold unspecified values.
PyObject* decode_into(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (nargs != 2) return PyErr_Format(PyExc_TypeError, "decode_into takes 2 arguments, got %zd", nargs);
  BufferView stream;
  if (!stream.acquire(args[0], PyBUF_SIMPLE)) return nullptr;
  BufferView out;
  if (!out.acquire(args[1], PyBUF_RECORDS)) return nullptr;
  Picture picture;
  if (!picture_in(out.view(), "out", picture)) return nullptr;

  const auto* data = static_cast<const std::uint8_t*>(stream.view().buf);
  const auto data_size = static_cast<std::size_t>(stream.view().len);
  rankpic_status code;
  Py_BEGIN_ALLOW_THREADS;
  code = rankpic_decode(data, data_size, picture.pixels, picture.size, picture.layout, picture.stride);
  Py_END_ALLOW_THREADS;
  // Both buffers are known good by now, and neither pointer is null: the one
  // argument the library can still refuse is a stream in out's pixels.
  if (code == RANKPIC_ERROR_INVALID_ARGUMENT) {
    return PyErr_Format(PyExc_ValueError, "the stream lies in out's memory: decode it from a copy");
  }
  if (code != RANKPIC_OK) return raise_library_error(code);
  Py_RETURN_NONE;
}

// How a picture file is brought to 640 x 400, as rankpic-convert's options
// say it for its input.
struct LoadOptions {
  std::optional<rankpic::Fit> fit;  // unset: any other size is refused
  rankpic::Colour background;       // what --fit contain pads with
  // The format of a file whose first bytes show none, from its name as the
  // converter takes it; unknown: the file is taken for a stream, and one that
  // does not decode is said to be no picture at all.
  rankpic::FileFormat otherwise = rankpic::FileFormat::unknown;
  // Said after "W x H, expected 640 x 400" where a size is refused.
  std::string size_advice;
};

// What reading a file came to: the format its content or name gave, and,
// where it failed, why (and the library's code if it was a stream).
struct LoadOutcome {
  rankpic::FileFormat format = rankpic::FileFormat::unknown;
  std::string error;
  int stream_code = RANKPIC_OK;
};

// Reads the picture in `file` into `rgb` (640 x 400 RGB) by the steps
// rankpic-convert takes for its input (programs/rankpic_convert.cpp, load):
// the format from the first bytes, else from the name; a stream decoded; a
// picture read by its format's reader, which turns a JPEG upright by its EXIF
// orientation, with the size refused from the header unless a fit brings it
// to 640 x 400; then blended and fitted (picture_files/load_picture.h, the
// converter's one pipeline). Streams are decoded here, to keep the library's
// error code for Python's exception.
LoadOutcome load_picture(std::FILE* file, const LoadOptions& options, std::span<std::uint8_t> rgb) {
  LoadOutcome outcome;
  const rankpic::ReadLimits limits;
  rankpic::Input input(file, limits.max_input_bytes);

  outcome.format = rankpic::format_of_content(input.peek(rankpic::kSignatureBytes));
  bool guessed_stream = false;
  if (outcome.format == rankpic::FileFormat::unknown) {
    outcome.format = options.otherwise;
    if (outcome.format == rankpic::FileFormat::unknown) {
      outcome.format = rankpic::FileFormat::stream;
      guessed_stream = true;
    }
  }
  if (outcome.format == rankpic::FileFormat::stream) {
    // No further than the longest stream; what follows is ignored, as by the rankpic program.
    std::vector<std::uint8_t> bytes;
    input.read_rest(rankpic::kMaxStreamBytes, bytes);
    outcome.error = input.read_error();
    if (outcome.error.empty()) {
      if (rankpic::Result<void> decoded = rankpic::decode_into(bytes, rgb); !decoded) {
        // Taken for a stream only for want of a signature: the library's
        // words would suggest a damaged stream where there most likely never was one.
        if (guessed_stream) {
          outcome.error = "not a PPM, PGM, PNG, JPEG or WebP picture, nor a rankpic stream";
        } else {
          outcome.error = decoded.error().message;
          outcome.stream_code = decoded.error().code;
        }
      }
    }
    return outcome;
  }
  // A picture: read, turned, blended and fitted by the converter's own pipeline.
  rankpic::LoadOptions load_options;
  load_options.fit = options.fit;
  load_options.background = options.background;
  load_options.otherwise = options.otherwise;
  load_options.size_advice = options.size_advice;
  outcome.error = rankpic::load_picture(input, load_options, limits, rgb);
  return outcome;
}

// What follows the last dot of a path's last part, without the dot; empty if none.
std::string extension_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return path.substr(dot + 1);
}

const char* format_key(rankpic::FileFormat format) {
  switch (format) {
    case rankpic::FileFormat::ppm:
      return "ppm";
    case rankpic::FileFormat::pgm:
      return "pgm";
    case rankpic::FileFormat::png:
      return "png";
    case rankpic::FileFormat::jpeg:
      return "jpeg";
    case rankpic::FileFormat::webp:
      return "webp";
    case rankpic::FileFormat::stream:
      return "rkp";
    case rankpic::FileFormat::unknown:
      break;
  }
  return nullptr;
}

// What kind of file that is not a regular one `mode` is, for the message.
const char* kind_of_file(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

// Raises rankpic.Error "PATH: reason" with the path as `filename`, the
// reason as `reason` and, for a damaged stream, the library's code as `code`
// (None otherwise).
PyObject* raise_file_error(PyObject* path, const std::string& reason, int code) {
  PyObject* exception = PyObject_CallFunction(error_type, "s", "");
  if (!exception) return nullptr;
  PyObject* message = PyUnicode_FromFormat("%S: %s", path, reason.c_str());
  PyObject* reason_object = PyUnicode_FromString(reason.c_str());
  PyObject* code_object = code == RANKPIC_OK ? Py_NewRef(Py_None) : PyLong_FromLong(code);
  PyObject* arguments = message ? PyTuple_Pack(1, message) : nullptr;
  if (arguments && reason_object && code_object && PyObject_SetAttrString(exception, "args", arguments) == 0 &&
      PyObject_SetAttrString(exception, "filename", path) == 0 &&
      PyObject_SetAttrString(exception, "reason", reason_object) == 0 &&
      PyObject_SetAttrString(exception, "code", code_object) == 0) {
    PyErr_SetObject(error_type, exception);
  }
  Py_XDECREF(arguments);
  Py_XDECREF(code_object);
  Py_XDECREF(reason_object);
  Py_XDECREF(message);
  Py_DECREF(exception);
  return nullptr;
}

// read_picture(path, out, fit, background, size_advice) -> format
// path: str, bytes or os.PathLike; out: a writable buffer of 768000 bytes;
// fit: None, "cover", "contain" or "stretch"; background: a colour as
// rankpic-convert --background takes it; size_advice: words after a refused
// size. Returns the format read ("png", "jpeg", "webp", "ppm", "pgm", "rkp").
PyObject* read_picture(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (nargs != 5) return PyErr_Format(PyExc_TypeError, "read_picture takes 5 arguments, got %zd", nargs);
  LoadOptions options;
  if (args[2] != Py_None) {
    const char* fit = PyUnicode_Check(args[2]) ? PyUnicode_AsUTF8(args[2]) : nullptr;
    if (fit) options.fit = rankpic::fit_named(fit);
    if (!options.fit) {
      PyErr_Clear();
      return PyErr_Format(PyExc_ValueError, "fit must be None, 'cover', 'contain' or 'stretch', not %R", args[2]);
    }
  }
  const char* background = PyUnicode_Check(args[3]) ? PyUnicode_AsUTF8(args[3]) : nullptr;
  const std::optional<rankpic::Colour> colour = background ? rankpic::colour_named(background) : std::nullopt;
  if (!colour) {
    PyErr_Clear();
    return PyErr_Format(PyExc_ValueError,
                        "background must be '#rrggbb' or one of black, white, grey, red, green, blue, yellow, cyan, "
                        "magenta, not %R",
                        args[3]);
  }
  options.background = *colour;
  const char* advice = PyUnicode_AsUTF8(args[4]);
  if (!advice) return nullptr;
  options.size_advice = advice;

  PyObject* path_bytes = nullptr;
  if (!PyUnicode_FSConverter(args[0], &path_bytes)) return nullptr;
  const std::string path(PyBytes_AS_STRING(path_bytes), std::size_t(PyBytes_GET_SIZE(path_bytes)));
  Py_DECREF(path_bytes);
  PyObject* shown_path = PyOS_FSPath(args[0]);
  if (!shown_path) return nullptr;
  PyObject* shown =
      PyBytes_Check(shown_path) ? PyUnicode_DecodeFSDefault(PyBytes_AS_STRING(shown_path)) : Py_NewRef(shown_path);
  Py_DECREF(shown_path);
  if (!shown) return nullptr;

  BufferView out;
  if (!out.acquire(args[1], PyBUF_WRITABLE)) {
    Py_DECREF(shown);
    return nullptr;
  }
  if (out.view().len != Py_ssize_t{RANKPIC_PICTURE_BYTES}) {
    Py_DECREF(shown);
    return PyErr_Format(PyExc_ValueError, "out of %zd bytes, expected %d", out.view().len, RANKPIC_PICTURE_BYTES);
  }
  options.otherwise = rankpic::format_named(extension_of(path));
  std::span<std::uint8_t> rgb(static_cast<std::uint8_t*>(out.view().buf), RANKPIC_PICTURE_BYTES);

  LoadOutcome outcome;
  int open_errno = 0;
  bool out_of_memory = false;
  Py_BEGIN_ALLOW_THREADS;
  // Opened without waiting, so that a named pipe with no writer cannot hang
  // the call, and refused unless it is a regular file: a pipe, a socket or a
  // device is no picture file.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat status;
  if (descriptor < 0) {
    open_errno = errno;
  } else if (::fstat(descriptor, &status) != 0) {
    open_errno = errno;
    ::close(descriptor);
  } else if (!S_ISREG(status.st_mode)) {
    outcome.error = kind_of_file(status.st_mode);
    ::close(descriptor);
  } else if (std::FILE* file = ::fdopen(descriptor, "rb")) {
    try {
      outcome = load_picture(file, options, rgb);
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
    }
    std::fclose(file);
  } else {
    open_errno = errno;
    ::close(descriptor);
  }
  Py_END_ALLOW_THREADS;

  PyObject* result = nullptr;
  if (open_errno != 0) {
    errno = open_errno;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, shown);
  } else if (out_of_memory) {
    PyErr_NoMemory();
  } else if (!outcome.error.empty()) {
    raise_file_error(shown, outcome.error, outcome.stream_code);
  } else {
    result = PyUnicode_FromString(format_key(outcome.format));
  }
  Py_DECREF(shown);
  return result;
}

// format_of(first_bytes) -> "ppm", "pgm", "png", "jpeg", "webp" or None: the
// format rankpic-convert tells from a file's first bytes (12 are enough).
PyObject* format_of(PyObject*, PyObject* data) {
  BufferView view;
  if (!view.acquire(data, PyBUF_SIMPLE)) return nullptr;
  const rankpic::FileFormat format = rankpic::format_of_content(
      {static_cast<const std::uint8_t*>(view.view().buf), static_cast<std::size_t>(view.view().len)});
  const char* key = format_key(format);
  if (!key) Py_RETURN_NONE;
  return PyUnicode_FromString(key);
}

// write_picture(picture, format, jpeg_quality) -> bytes: 768000 contiguous
// bytes of RGB as a whole file in format "png", "ppm" or "jpeg", written by
// rankpic-convert's own writers.
PyObject* write_picture(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (nargs != 3) return PyErr_Format(PyExc_TypeError, "write_picture takes 3 arguments, got %zd", nargs);
  const char* format = PyUnicode_Check(args[1]) ? PyUnicode_AsUTF8(args[1]) : nullptr;
  const std::string name = format ? format : "";
  if (name != "png" && name != "ppm" && name != "jpeg") {
    PyErr_Clear();
    return PyErr_Format(PyExc_ValueError, "format must be 'png', 'ppm' or 'jpeg', not %R", args[1]);
  }
  const long quality = PyLong_AsLong(args[2]);
  if (quality == -1 && PyErr_Occurred()) return nullptr;
  if (quality < 1 || quality > 100)
    return PyErr_Format(PyExc_ValueError, "jpeg_quality %ld, expected 1 to 100", quality);
  BufferView view;
  if (!view.acquire(args[0], PyBUF_SIMPLE)) return nullptr;
  if (view.view().len != Py_ssize_t{RANKPIC_PICTURE_BYTES}) {
    return PyErr_Format(PyExc_ValueError, "picture of %zd bytes, expected %d contiguous bytes of RGB", view.view().len,
                        RANKPIC_PICTURE_BYTES);
  }
  const std::span<const std::uint8_t> rgb(static_cast<const std::uint8_t*>(view.view().buf), RANKPIC_PICTURE_BYTES);
  std::vector<std::uint8_t> bytes;
  std::string error;
  bool out_of_memory = false;
  Py_BEGIN_ALLOW_THREADS;
  try {
    if (name == "ppm") {
      bytes = rankpic::write_ppm_rgb(rankpic::ConstPictureBytes(rgb));
    } else if (name == "png") {
      error = rankpic::write_png(rgb, RANKPIC_WIDTH, RANKPIC_HEIGHT, bytes);
    } else {
      error = rankpic::write_jpeg(rgb, RANKPIC_WIDTH, RANKPIC_HEIGHT, int(quality), bytes);
    }
  } catch (const std::bad_alloc&) {
    out_of_memory = true;
  }
  Py_END_ALLOW_THREADS;
  if (out_of_memory) return PyErr_NoMemory();
  if (!error.empty()) return PyErr_Format(error_type, "%s", error.c_str());
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.data()), static_cast<Py_ssize_t>(bytes.size()));
}

// colour(name) -> (r, g, b) or None: a colour as rankpic-convert --background takes it.
PyObject* colour(PyObject*, PyObject* name) {
  const char* text = PyUnicode_Check(name) ? PyUnicode_AsUTF8(name) : nullptr;
  if (!text) return PyErr_Format(PyExc_TypeError, "a colour is a str, not %s", Py_TYPE(name)->tp_name);
  const std::optional<rankpic::Colour> found = rankpic::colour_named(text);
  if (!found) Py_RETURN_NONE;
  return Py_BuildValue("(iii)", found->r, found->g, found->b);
}

PyMethodDef methods[] = {
    {"encode", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(encode)), METH_FASTCALL,
     "encode(picture, encoder) -> bytes\n\nCompresses a picture: uint8 (400, 640, 3) RGB or (400, 640, 4) RGBA with "
     "rows at any stride, or 768000 contiguous bytes of RGB. encoder: ENCODER_STANDARD or ENCODER_QUALITY."},
    {"decode_into", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(decode_into)), METH_FASTCALL,
     "decode_into(data, out) -> None\n\nExpands a stream into a writable picture of the forms encode takes."},
    {"new_picture", new_picture, METH_NOARGS,
     "new_picture() -> memory of a new picture\n\n768000 writable bytes of unspecified values, for numpy.frombuffer."},
    {"read_picture", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(read_picture)), METH_FASTCALL,
     "read_picture(path, out, fit, background, size_advice) -> format\n\nReads a picture file into out (768000 "
     "bytes) as rankpic-convert reads its input."},
    {"format_of", format_of, METH_O,
     "format_of(first_bytes) -> str or None\n\nThe picture format rankpic-convert tells from a file's first bytes."},
    {"write_picture", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(write_picture)), METH_FASTCALL,
     "write_picture(picture, format, jpeg_quality) -> bytes\n\nA picture as a PNG, PPM or JPEG file, by "
     "rankpic-convert's writers."},
    {"colour", colour, METH_O,
     "colour(name) -> (r, g, b) or None\n\nA colour as rankpic-convert --background takes it."},
    {nullptr, nullptr, 0, nullptr}};

PyModuleDef module_definition = {PyModuleDef_HEAD_INIT,
                                 "rankpic._rankpic",
                                 "The rankpic C interface; use the rankpic package rather than this module.",
                                 -1,
                                 methods,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};

// Adds an integer constant; false with an exception set on failure.
bool add_int(PyObject* module, const char* name, long value) {
  return PyModule_AddIntConstant(module, name, value) == 0;
}

}  // namespace

PyMODINIT_FUNC PyInit__rankpic(void) {
  PyObject* module = PyModule_Create(&module_definition);
  if (!module) return nullptr;
  if (!error_type) {
    error_type = PyErr_NewExceptionWithDoc(
        "rankpic.Error", "A stream the decoder cannot read (damaged or cut short), or another codec failure.",
        PyExc_ValueError, nullptr);
    if (!error_type) {
      Py_DECREF(module);
      return nullptr;
    }
  }
  if (!picture_memory_type) {
    picture_memory_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&picture_memory_spec));
    if (!picture_memory_type) {
      Py_DECREF(module);
      return nullptr;
    }
  }
  Py_INCREF(error_type);
  if (PyModule_AddObject(module, "Error", error_type) != 0) {
    Py_DECREF(error_type);
    Py_DECREF(module);
    return nullptr;
  }
  const bool added = add_int(module, "WIDTH", RANKPIC_WIDTH) && add_int(module, "HEIGHT", RANKPIC_HEIGHT) &&
                     add_int(module, "PICTURE_BYTES", RANKPIC_PICTURE_BYTES) &&
                     add_int(module, "MAX_STREAM_BYTES", RANKPIC_MAX_STREAM_BYTES) &&
                     add_int(module, "ENCODER_STANDARD", RANKPIC_ENCODER_STANDARD) &&
                     add_int(module, "ENCODER_QUALITY", RANKPIC_ENCODER_QUALITY) &&
                     add_int(module, "ERROR_STREAM_ENDS_EARLY", RANKPIC_ERROR_STREAM_ENDS_EARLY) &&
                     add_int(module, "ERROR_RANK_PAST_LIST", RANKPIC_ERROR_RANK_PAST_LIST) &&
                     add_int(module, "ERROR_ESCAPE_OF_LISTED_SYMBOL", RANKPIC_ERROR_ESCAPE_OF_LISTED_SYMBOL) &&
                     add_int(module, "ERROR_UPPER_IN_FIRST_ROW", RANKPIC_ERROR_UPPER_IN_FIRST_ROW) &&
                     PyModule_AddStringConstant(module, "version", rankpic_version()) == 0;
  if (!added) {
    Py_DECREF(module);
    return nullptr;
  }
  return module;
}
