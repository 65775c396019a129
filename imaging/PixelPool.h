#pragma once
// The threads of the product's pixel work: renders and their stage tasks, preview
// tiles, resizes, pyramid levels, decodes and conversions. A pool of its own, apart
// from Qt's global pool: Qt's raster painting splits large fills, conversions and
// smooth scales over the global pool and waits for them on the painting thread, so
// work of ours that held every thread there (a render waiting for rows, a task held
// by a test) would stall or deadlock the GUI thread's next paint. Every QtConcurrent
// call and pool start of the product passes this pool.
class QThreadPool;

// The one pool of the process, made on first use with QThread::idealThreadCount()
// threads (at least one); tests and benchmarks may change its size.
QThreadPool* PixelPool();
