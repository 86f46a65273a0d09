#pragma once
// The memory of the block path, made and released in one place: the engine's sampleBlock and the
// storage of its outputFifo. GUI thread, while the driver is not streaming (before EngineStart,
// after ASIOStop).

struct Engine;

// Allocates both for blocks of preferredSize frames and empties the FIFO (its drop count stays).
// Answers false, with neither allocated, when the sizes do not fit the address space or an
// allocation fails. A driver reset frees and allocates again while the driver is stopped.
bool AllocateBlockMemory(Engine& engine, long preferredSize);

// Frees both; afterwards sampleBlock is null and the FIFO has no storage. The FIFO's drop count
// stays readable.
void FreeBlockMemory(Engine& engine);
