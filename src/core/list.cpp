// list: contiguous by-value storage with fixed growth and shrink steps.
#include "core/list.h"

#include "core/log.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int GROWTH_ELEMENTS = 64;

// realloc that treats a zero size as a free, so an empty list never looks like a failure.
bool resize_storage(list* l, size_t bytes) {
    if(bytes == 0) {
        free(l->data);
        l->data = nullptr;
        return true;
    }
    void* moved = realloc(l->data, bytes);
    if(!moved)
        return false;
    l->data = static_cast<uint8_t*>(moved);
    return true;
}

} // namespace

void list_init(list* l, int element_size) {
    l->data = nullptr;
    l->count = 0;
    l->element_size = element_size;
    l->allocated = 0;
}

int list_is_ready(const list* l) {
    return l->element_size > 0 ? 1 : 0;
}

void* list_add(list* l, const void* source) {
    const int64_t es = l->element_size;
    if((l->count + 1) * es > l->allocated) {
        l->allocated += GROWTH_ELEMENTS * es;
        if(!resize_storage(l, static_cast<size_t>(l->allocated)))
            fatal_out_of_memory("list_add", __LINE__);
    }
    uint8_t* element = l->data + l->count * es;
    if(source)
        memcpy(element, source, es);
    else
        memset(element, 0, es);
    l->count++;
    return element;
}

void list_remove(list* l, int index) {
    const int64_t es = l->element_size;
    const int64_t after = l->count - index - 1;
    if(after > 0)
        memmove(l->data + index * es, l->data + (index + 1) * es, after * es);
    const int64_t old = l->count;
    l->count--;

    const int64_t smaller = l->allocated - GROWTH_ELEMENTS * es;
    if(smaller > 0 && old * es < smaller - 32 * es) {
        l->allocated = static_cast<int32_t>(smaller);
        if(!resize_storage(l, static_cast<size_t>(smaller)))
            fatal_out_of_memory("list_remove", __LINE__);
    }
}

void list_clear(list* l) {
    if(!resize_storage(l, static_cast<size_t>(GROWTH_ELEMENTS) * l->element_size))
        fatal_out_of_memory("list_clear", __LINE__);
    l->count = 0;
    // The block keeps 64 elements, but the next add starts a fresh growth step of 64.
    l->allocated = 0;
}

void* list_at(const list* l, int index) {
    return l->data + static_cast<int64_t>(index) * l->element_size;
}

int list_count(const list* l) {
    return l->count;
}
