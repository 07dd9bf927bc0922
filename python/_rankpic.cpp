// rankpic._rankpic: the C interface as a CPython extension module.
//
// Only contiguous buffers of the exact sizes reach this module; the package's
// __init__.py turns arrays, bytes-like objects and their mistakes into those,
// with messages in terms of shapes and dtypes. What is checked here again is
// what would otherwise let the codec read or write outside a buffer.
//
// The interpreter lock is released around every encode and decode: they touch
// only the buffers held here, so other Python threads run meanwhile and
// several threads can code pictures at once.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>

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
  std::uint8_t* data() const { return static_cast<std::uint8_t*>(view_.buf); }
  std::size_t size() const { return static_cast<std::size_t>(view_.len); }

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

PyObject* picture_size_error(const char* what, std::size_t size) {
  return PyErr_Format(PyExc_ValueError, "%s of %zu bytes, expected %u (640 x 400 x 3)", what, size,
                      RANKPIC_PICTURE_BYTES);
}

// encode(picture, quality) -> bytes; picture: C-contiguous, 768000 bytes.
PyObject* encode(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (nargs != 2) return PyErr_Format(PyExc_TypeError, "encode takes 2 arguments, got %zd", nargs);
  const int quality = PyObject_IsTrue(args[1]);
  if (quality < 0) return nullptr;
  BufferView picture;
  if (!picture.acquire(args[0], PyBUF_C_CONTIGUOUS)) return nullptr;
  if (picture.size() != RANKPIC_PICTURE_BYTES) return picture_size_error("picture", picture.size());

  // Room for the longest stream, shrunk to the real one afterwards: the encoder
  // writes straight into it and never touches the pages past the stream's end.
  PyObject* stream = PyBytes_FromStringAndSize(nullptr, RANKPIC_MAX_STREAM_BYTES);
  if (!stream) return nullptr;
  auto* out = reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(stream));
  std::size_t stream_size = 0;
  int code;
  Py_BEGIN_ALLOW_THREADS;
  code = rankpic_encode(picture.data(), picture.size(), quality ? RANKPIC_ENCODER_QUALITY : RANKPIC_ENCODER_STANDARD,
                        out, RANKPIC_MAX_STREAM_BYTES, &stream_size, nullptr);
  Py_END_ALLOW_THREADS;
  if (code != RANKPIC_OK) {
    Py_DECREF(stream);
    return raise_library_error(code);
  }
  if (_PyBytes_Resize(&stream, static_cast<Py_ssize_t>(stream_size)) != 0) return nullptr;
  return stream;
}

// decode_into(data, out) -> None; data: contiguous bytes, out: writable,
// C-contiguous, 768000 bytes. A damaged stream leaves `out` as it was.
PyObject* decode_into(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (nargs != 2) return PyErr_Format(PyExc_TypeError, "decode_into takes 2 arguments, got %zd", nargs);
  BufferView stream;
  if (!stream.acquire(args[0], PyBUF_SIMPLE)) return nullptr;
  BufferView picture;
  if (!picture.acquire(args[1], PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS)) return nullptr;
  if (picture.size() != RANKPIC_PICTURE_BYTES) return picture_size_error("output", picture.size());

  int code;
  Py_BEGIN_ALLOW_THREADS;
  code = rankpic_decode(stream.data(), stream.size(), picture.data(), picture.size());
  Py_END_ALLOW_THREADS;
  if (code != RANKPIC_OK) return raise_library_error(code);
  Py_RETURN_NONE;
}

PyMethodDef methods[] = {
    {"encode", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(encode)), METH_FASTCALL,
     "encode(picture, quality) -> bytes\n\nCompresses 768000 bytes of C-contiguous interleaved RGB."},
    {"decode_into", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(decode_into)), METH_FASTCALL,
     "decode_into(data, out) -> None\n\nExpands a stream into 768000 writable C-contiguous bytes."},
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
  Py_INCREF(error_type);
  if (PyModule_AddObject(module, "Error", error_type) != 0) {
    Py_DECREF(error_type);
    Py_DECREF(module);
    return nullptr;
  }
  const bool added = add_int(module, "WIDTH", RANKPIC_WIDTH) && add_int(module, "HEIGHT", RANKPIC_HEIGHT) &&
                     add_int(module, "PICTURE_BYTES", RANKPIC_PICTURE_BYTES) &&
                     add_int(module, "MAX_STREAM_BYTES", RANKPIC_MAX_STREAM_BYTES) &&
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
