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
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "rankpic/rankpic.h"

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

PyMethodDef methods[] = {
    {"encode", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(encode)), METH_FASTCALL,
     "encode(picture, encoder) -> bytes\n\nCompresses a picture: uint8 (400, 640, 3) RGB or (400, 640, 4) RGBA with "
     "rows at any stride, or 768000 contiguous bytes of RGB. encoder: ENCODER_STANDARD or ENCODER_QUALITY."},
    {"decode_into", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(decode_into)), METH_FASTCALL,
     "decode_into(data, out) -> None\n\nExpands a stream into a writable picture of the forms encode takes."},
    {"new_picture", new_picture, METH_NOARGS,
     "new_picture() -> memory of a new picture\n\n768000 writable bytes of unspecified values, for numpy.frombuffer."},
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
