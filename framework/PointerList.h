#pragma once

#include <windows.h>

#include <cstdlib>

#include "Object.h"

// A growable array of pointers. It does not own what its items point to. A locking list takes
// its critical section around every operation; a non-locking one must stay on one thread.
template <typename T>
class PointerList : public Object {
public:
    explicit PointerList(bool locking = false)
        : itemCount(0), capacity(1024), growBy(1024), items(nullptr), isLocking(locking) {
        items = static_cast<T*>(std::malloc(sizeof(T) * static_cast<size_t>(capacity)));
        if (items == nullptr) {
            capacity = 0;
        }
        if (isLocking) {
            InitializeCriticalSection(&lock);
        }
    }

    PointerList(const PointerList&) = delete;
    PointerList& operator=(const PointerList&) = delete;
    ~PointerList() override {
        std::free(items);
        if (isLocking) {
            DeleteCriticalSection(&lock);
        }
    }

    // The item at the position, or null outside 0 to itemCount - 1.
    T GetItem(int position) {
        Enter();
        T item = nullptr;
        if (position >= 0 && position < itemCount) {
            item = items[position];
        }
        Leave();
        return item;
    }

    // Appends an item and returns its position, which never changes while the list lives;
    // -1 when the array cannot grow.
    int AddItem(T item) {
        Enter();
        int position = -1;
        if (itemCount == capacity) {
            T* grown = static_cast<T*>(
                std::realloc(items, sizeof(T) * static_cast<size_t>(capacity + growBy)));
            if (grown != nullptr) {
                items = grown;
                capacity += growBy;
            }
        }
        if (itemCount < capacity) {
            items[itemCount] = item;
            position = itemCount;
            ++itemCount;
        }
        Leave();
        return position;
    }

    int GetItemCount() {
        Enter();
        int count = itemCount;
        Leave();
        return count;
    }

private:
    int itemCount;
    int capacity;
    int growBy;
    T* items;
    CRITICAL_SECTION lock;
    bool isLocking;

    void Enter() {
        if (isLocking) {
            EnterCriticalSection(&lock);
        }
    }

    void Leave() {
        if (isLocking) {
            LeaveCriticalSection(&lock);
        }
    }
};
