// Resizing of the reused work buffers.
#ifndef MEM_SIGNAL_VALARRAY_BUFFER_H
#define MEM_SIGNAL_VALARRAY_BUFFER_H

#include <cstddef>
#include <valarray>

namespace ValarrayBuffer {

// Like valarray::resize: every element becomes zero, and storage is replaced
// only when the length changes. Unlike it, a failed allocation leaves the
// buffer empty instead of pointing at released storage.
template <class T>
void Resize(std::valarray<T>& buffer, std::size_t length) {
  if (buffer.size() == length) {
    buffer = T();
    return;
  }
  std::valarray<T>().swap(buffer);
  std::valarray<T>(length).swap(buffer);
}

}  // namespace ValarrayBuffer

#endif  // MEM_SIGNAL_VALARRAY_BUFFER_H
