/*
 * Builds audio and a model for voice tests: it reads PCM from 16 kHz mono WAV fixtures by walking
 * their RIFF chunks, converts between PCM16 and float samples, makes silence, tone and noise at 16
 * kHz, and encodes a tiny ONNX model by hand. Proto appends tagged fields to a byte buffer, and
 * nested messages are written first and then embedded as length-delimited bytes, so an inner Proto
 * must be complete before message() takes it. scriptedVoiceModel wires a Slice node that picks one
 * input element as "output" and an Identity node that forwards a tensor as "stateN".
 */
#include "support/core/VoiceTestSupport.h"

#include <QFile>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace sonvela::test {

QString bundledRuntimePath()
{
    return QStringLiteral(SONVELA_BINARY_DIR "/lib/QuilloryVoice/libonnxruntime.so.1");
}

QString bundledModelPath()
{
    return QStringLiteral(SONVELA_BINARY_DIR "/share/QuilloryVoice/silero_vad.onnx");
}

QByteArray speechFixturePcm(const QString& name)
{
    QFile file(QStringLiteral(SONVELA_FIXTURES_DIR "/voice/") + name + QStringLiteral(".wav"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray wav = file.readAll();
    // The RIFF header is 12 bytes ("RIFF", a size, "WAVE"); a file that can't be opened, is
    // shorter or doesn't match gives an empty array.
    if (wav.size() < 12 || !wav.startsWith("RIFF") || wav.mid(8, 4) != "WAVE")
        return {};
    bool formatOk = false;
    qsizetype position = 12;
    // Each chunk is a 4-byte id, a 4-byte little-endian size, then the body; the walk stops once
    // no full 8-byte header is left.
    while (position + 8 <= wav.size()) {
        const QByteArray id = wav.mid(position, 4);
        const auto size = static_cast<qsizetype>(qFromLittleEndian<quint32>(wav.constData() + position + 4));
        const qsizetype body = position + 8;
        // A chunk that claims more bytes than the file holds ends the read with an empty array.
        if (body + size > wav.size())
            return {};
        if (id == "fmt " && size >= 16) {
            const auto format = qFromLittleEndian<quint16>(wav.constData() + body);
            const auto channels = qFromLittleEndian<quint16>(wav.constData() + body + 2);
            const auto rate = qFromLittleEndian<quint32>(wav.constData() + body + 4);
            const auto bits = qFromLittleEndian<quint16>(wav.constData() + body + 14);
            // Each "fmt " chunk overwrites formatOk, so only the last one before "data" counts; a
            // "data" chunk met before any matching format gives an empty array.
            formatOk = (format == 1 || format == 0xFFFE) && channels == 1 && rate == 16000 && bits == 16;
        } else if (id == "data") {
            return formatOk ? wav.mid(body, size) : QByteArray();
        }
        // Chunks are padded to an even length: a 3-byte chunk at 12 moves the walk to 12 + 8 + 3 +
        // 1 = 24.
        position = body + size + (size & 1);
    }
    return {};
}

std::vector<float> samplesOfPcm(const QByteArray& pcm)
{
    // An odd trailing byte is dropped: 5 bytes give 2 samples.
    std::vector<float> samples(static_cast<size_t>(pcm.size() / 2));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>(qFromLittleEndian<qint16>(pcm.constData() + 2 * i)) / 32768.0f;
    return samples;
}

QByteArray pcmOfSamples(const std::vector<float>& samples)
{
    QByteArray pcm(static_cast<qsizetype>(samples.size() * 2), Qt::Uninitialized);
    for (size_t i = 0; i < samples.size(); ++i) {
        // 1.0 scales to 32768 and is clamped to 32767; std::round sends halfway values away from
        // zero.
        const double scaled = std::clamp(std::round(static_cast<double>(samples[i]) * 32768.0), -32768.0, 32767.0);
        qToLittleEndian<qint16>(static_cast<qint16>(scaled), pcm.data() + 2 * i);
    }
    return pcm;
}

std::vector<float> silenceSignal(size_t count)
{
    return std::vector<float>(count, 0.0f);
}

std::vector<float> toneSignal(size_t count, double frequency, double amplitude)
{
    std::vector<float> samples(count);
    for (size_t i = 0; i < count; ++i)
        samples[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / 16000.0));
    return samples;
}

std::vector<float> whiteNoiseSignal(size_t count, double amplitude, uint32_t seed)
{
    // The same seed gives the same samples within one standard library.
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> distribution(-amplitude, amplitude);
    std::vector<float> samples(count);
    for (float& sample : samples)
        sample = static_cast<float>(distribution(generator));
    return samples;
}

namespace {

// Protocol-buffer encoding, just enough for an ONNX model.
class Proto {
public:
    Proto& number(int field, uint64_t value)
    {
        key(field, 0);
        varint(value);
        return *this;
    }
    Proto& bytes(int field, const QByteArray& data)
    {
        key(field, 2);
        varint(static_cast<uint64_t>(data.size()));
        m_data += data;
        return *this;
    }
    Proto& message(int field, const Proto& inner) { return bytes(field, inner.m_data); }
    const QByteArray& data() const { return m_data; }

private:
    // A key packs the field number above a 3-bit wire type: field 11 with wire type 2 gives 90.
    void key(int field, int wireType) { varint(static_cast<uint64_t>(field) << 3 | static_cast<uint64_t>(wireType)); }
    void varint(uint64_t value)
    {
        // A varint carries 7 bits per byte, low bits first, with the top bit set on all but the
        // last: 300 becomes 0xAC 0x02.
        while (value >= 0x80) {
            m_data += static_cast<char>((value & 0x7F) | 0x80);
            value >>= 7;
        }
        m_data += static_cast<char>(value);
    }

    QByteArray m_data;
};

constexpr int elementFloat = 1;
constexpr int elementInt64 = 7;

// ValueInfoProto { name = 1, type = 2 { tensor_type = 1 { elem_type = 1, shape = 2 { dim = 1 { dim_value = 1 } } } } }
Proto valueInfo(const QByteArray& name, int elementType, const std::vector<int64_t>& dimensions)
{
    Proto shape;
    for (int64_t dimension : dimensions)
        shape.message(1, Proto().number(1, static_cast<uint64_t>(dimension)));
    Proto tensor;
    tensor.number(1, static_cast<uint64_t>(elementType)).message(2, shape);
    return Proto().bytes(1, name).message(2, Proto().message(1, tensor));
}

// NodeProto { input = 1, output = 2, op_type = 4 }
Proto node(const QByteArray& operation, const std::vector<QByteArray>& inputs, const QByteArray& output)
{
    Proto result;
    for (const QByteArray& input : inputs)
        result.bytes(1, input);
    return result.bytes(2, output).bytes(4, operation);
}

// TensorProto { dims = 1, data_type = 2, int64_data = 7, name = 8 }: a one-element int64 vector.
Proto int64Constant(const QByteArray& name, int64_t value)
{
    // A negative value cast to uint64 still encodes, as a 10-byte varint.
    return Proto().number(1, 1).number(2, elementInt64).number(7, static_cast<uint64_t>(value)).bytes(8, name);
}

} // namespace

QByteArray scriptedVoiceModel(int probabilityIndex, bool oversizedState)
{
    Proto graph;
    // Slicing axis 1 from probabilityIndex to probabilityIndex + 1 turns the [1, 576] input into
    // the [1, 1] output holding that one element.
    graph.message(1, node("Slice", { "input", "starts", "ends", "axes" }, "output"));
    graph.message(1, node("Identity", { oversizedState ? QByteArray("input") : QByteArray("state") }, "stateN"));
    graph.bytes(2, "scripted_voice");
    // Graph field 5 holds initializers: the constant Slice bounds.
    graph.message(5, int64Constant("starts", probabilityIndex));
    graph.message(5, int64Constant("ends", probabilityIndex + 1));
    graph.message(5, int64Constant("axes", 1));
    // Field 11 declares the graph's inputs, field 12 its outputs.
    graph.message(11, valueInfo("input", elementFloat, { 1, 576 }));
    graph.message(11, valueInfo("state", elementFloat, { 2, 1, 128 }));
    graph.message(11, valueInfo("sr", elementInt64, {}));
    graph.message(12, valueInfo("output", elementFloat, { 1, 1 }));
    graph.message(12, valueInfo("stateN", elementFloat, oversizedState ? std::vector<int64_t> { 1, 576 } : std::vector<int64_t> { 2, 1, 128 }));

    // ModelProto { ir_version = 1, producer_name = 2, graph = 7, opset_import = 8 { version = 2 } }
    Proto model;
    model.number(1, 8).bytes(2, "sonvela-tests").message(7, graph).message(8, Proto().number(2, 17));
    return model.data();
}

bool writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    // False when the file can't be opened for writing or fewer bytes are written than given.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

} // namespace sonvela::test
