#pragma once
// Hands freed heap pages back to the system. A program that runs for months
// builds and drops large texts on every run; without this the allocator keeps
// the high-water mark of its growing thresholds resident.
void ReleaseFreeMemory();
