// Growable array of fixed-size elements stored by value, growing in steps of 64 elements.
#pragma once

#include <cstdint>

struct list {
    uint8_t* data;        // count × element_size bytes in use; null before the first add
    int32_t count;        // number of elements
    int32_t element_size; // bytes per element; 0 means never initialised
    int32_t allocated;    // bytes of storage allocated
};

void list_init(list* l, int element_size);
int list_is_ready(const list* l);
// Appends a copy of *source (or a zero-filled element when source is null) and returns it.
// Pointers into the list stay valid only until the next add, remove or clear.
void* list_add(list* l, const void* source);
void list_remove(list* l, int index);
void list_clear(list* l);
void* list_at(const list* l, int index);
int list_count(const list* l);

// Typed view of an element, for callers that know the element type.
template <typename T> inline T* list_get(const list* l, int index) {
    return static_cast<T*>(list_at(l, index));
}
