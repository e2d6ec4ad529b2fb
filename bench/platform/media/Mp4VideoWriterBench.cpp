// The recorder's cost per frame of 1130 × 360 pixels: conversion to yuv420p, H.264 encoding and writing,
// frames 1/15 s apart as the validation recorder makes them. Target: under 10 ms per frame.

#include "platform/media/Mp4VideoWriter.h"

#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

using namespace sonvela;

void BM_RecorderFrame1130x360(benchmark::State& state)
{
    QTemporaryDir directory;
    const QString path = directory.filePath(QStringLiteral("bench.mp4"));
    QImage frame(1130, 360, QImage::Format_RGB32);
    int64_t index = 0;
    {
        Mp4VideoWriter writer(path, frame.width(), frame.height());
        for (auto _ : state) {
            // A moving picture, drawn outside the timing.
            state.PauseTiming();
            frame.fill(Qt::black);
            QPainter painter(&frame);
            painter.fillRect(QRect(int(index * 7 % 1000), 40, 130, 280), QColor(220, 140, 40));
            painter.end();
            state.ResumeTiming();
            writer.append(frame, double(++index) / 15.0);
        }
        // The encoder's lookahead: what is still queued is flushed here, spread over the frames.
        writer.finish();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecorderFrame1130x360)->Unit(benchmark::kMillisecond)->Iterations(300);

} // namespace
