// soundgen: synthesises the player's sounds and music and the sound test
// files at build time, and encodes the Ogg Vorbis ones with libvorbisenc.
// Every random choice comes from a fixed seed and every Ogg stream has a
// fixed serial, so a build makes the same files each time.
//
//   soundgen <output directory>
//
// Writes into the directory:
//   birds01.ogg            stereo chirps, 44.1 kHz, a seamless loop
//   Dog_Barking_mono.ogg   mono barks, 44.1 kHz
//   Music01.ogg            stereo music, 44.1 kHz, a seamless loop of 16 s
//   fixtures/              WAV and Ogg files for the sound tests
//   fuzz_riff/, fuzz_ogg/  seeds of the fuzz targets
#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kRate = 44100;

// Interleaved float samples in -1..1.
struct Pcm {
    int channels = 1;
    int rate = kRate;
    std::vector<float> samples;
    size_t Frames() const { return samples.size() / static_cast<size_t>(channels); }
};

bool WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    FILE* f = std::fopen(path.string().c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "soundgen: cannot write %s\n", path.string().c_str());
        return false;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

void Put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}
void PutId(std::vector<uint8_t>& out, const char* id) { out.insert(out.end(), id, id + 4); }

std::vector<uint8_t> PcmBytes(const Pcm& pcm, int bits)
{
    std::vector<uint8_t> out;
    for (float s : pcm.samples) {
        const float c = s < -1 ? -1 : (s > 1 ? 1 : s);
        if (bits == 8) {
            out.push_back(static_cast<uint8_t>(std::lround(c * 127.0f) + 128));
        } else {
            Put16(out, static_cast<uint16_t>(static_cast<int16_t>(std::lround(c * 32767.0f))));
        }
    }
    return out;
}

// A RIFF WAVE file. formatTag != 1 writes cbSize and extra bytes; fmtBytes
// below 16 cuts the "fmt " chunk short; dataClaim (when not 0) is the size
// the "data" chunk claims, whatever follows.
std::vector<uint8_t> Wave(const Pcm& pcm, int bits, uint16_t formatTag = 1, uint16_t extra = 0, uint32_t fmtBytes = 16,
                          uint32_t dataClaim = 0)
{
    const std::vector<uint8_t> data = PcmBytes(pcm, bits);
    std::vector<uint8_t> fmt;
    const uint16_t align = static_cast<uint16_t>(pcm.channels * bits / 8);
    Put16(fmt, formatTag);
    Put16(fmt, static_cast<uint32_t>(pcm.channels));
    Put32(fmt, static_cast<uint32_t>(pcm.rate));
    Put32(fmt, static_cast<uint32_t>(pcm.rate) * align);
    Put16(fmt, align);
    Put16(fmt, static_cast<uint32_t>(bits));
    if (formatTag != 1) {
        Put16(fmt, extra);
        for (uint16_t i = 0; i < extra; ++i)
            fmt.push_back(static_cast<uint8_t>(0xA0 + i));
    }
    if (fmtBytes < 16)
        fmt.resize(fmtBytes);
    std::vector<uint8_t> body;
    PutId(body, "WAVE");
    PutId(body, "fmt ");
    Put32(body, static_cast<uint32_t>(fmt.size()));
    body.insert(body.end(), fmt.begin(), fmt.end());
    if (fmt.size() & 1)
        body.push_back(0);
    PutId(body, "data");
    Put32(body, dataClaim ? dataClaim : static_cast<uint32_t>(data.size()));
    body.insert(body.end(), data.begin(), data.end());
    std::vector<uint8_t> out;
    PutId(out, "RIFF");
    Put32(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Ogg Vorbis at the given quality, one stream with the given serial.
std::vector<uint8_t> Vorbis(const Pcm& pcm, float quality, int serial)
{
    vorbis_info vi;
    vorbis_info_init(&vi);
    if (vorbis_encode_init_vbr(&vi, pcm.channels, pcm.rate, quality) != 0) {
        vorbis_info_clear(&vi);
        return {};
    }
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_comment_add_tag(&vc, "ENCODER", "soundgen");
    vorbis_dsp_state vd;
    vorbis_block vb;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, serial);

    std::vector<uint8_t> out;
    auto flushPage = [&](ogg_page& og) {
        out.insert(out.end(), og.header, og.header + og.header_len);
        out.insert(out.end(), og.body, og.body + og.body_len);
    };
    ogg_packet header, comments, codebooks;
    vorbis_analysis_headerout(&vd, &vc, &header, &comments, &codebooks);
    ogg_stream_packetin(&os, &header);
    ogg_stream_packetin(&os, &comments);
    ogg_stream_packetin(&os, &codebooks);
    ogg_page og;
    while (ogg_stream_flush(&os, &og))
        flushPage(og);

    const size_t frames = pcm.Frames();
    size_t done = 0;
    bool eos = false;
    while (!eos) {
        const size_t n = std::min<size_t>(4096, frames - done);
        if (n == 0) {
            vorbis_analysis_wrote(&vd, 0);
        } else {
            float** buffer = vorbis_analysis_buffer(&vd, static_cast<int>(n));
            for (size_t i = 0; i < n; ++i)
                for (int c = 0; c < pcm.channels; ++c)
                    buffer[c][i] = pcm.samples[(done + i) * static_cast<size_t>(pcm.channels) + static_cast<size_t>(c)];
            vorbis_analysis_wrote(&vd, static_cast<int>(n));
            done += n;
        }
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            ogg_packet op;
            while (vorbis_bitrate_flushpacket(&vd, &op)) {
                ogg_stream_packetin(&os, &op);
                while (ogg_stream_pageout(&os, &og)) {
                    flushPage(og);
                    if (ogg_page_eos(&og))
                        eos = true;
                }
            }
        }
    }
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return out;
}

Pcm Silence(int channels, double seconds)
{
    Pcm p;
    p.channels = channels;
    p.samples.assign(static_cast<size_t>(seconds * kRate) * static_cast<size_t>(channels), 0.0f);
    return p;
}

// A sine tone; each channel gets its own amplitude. Starts and ends on a
// 5 ms fade so that it loops without a click.
Pcm Tone(double hz, double seconds, std::vector<float> amplitudes)
{
    Pcm p = Silence(static_cast<int>(amplitudes.size()), seconds);
    const size_t frames = p.Frames();
    const double fade = 0.005 * kRate;
    for (size_t i = 0; i < frames; ++i) {
        double env = 1.0;
        if (i < fade)
            env = i / fade;
        if (frames - i < fade)
            env = (frames - i) / fade;
        const double s = std::sin(2 * kPi * hz * i / kRate) * env;
        for (size_t c = 0; c < amplitudes.size(); ++c)
            p.samples[i * amplitudes.size() + c] = static_cast<float>(s * amplitudes[c]);
    }
    return p;
}

// The ambience is as long as the player's loading screen counts on: its
// sound share is 388 pieces of 100000 bytes of 16-bit samples, 386 of them
// this loop's (the dog's take the other two).
constexpr double kBirdsSeconds = 218.5;

// Bird chirps: short rising and falling sweeps with harmonics, scattered
// over the loop (about two calls a second) and placed left or right. No
// chirp crosses the loop's end, so the loop is seamless.
Pcm Birds()
{
    std::mt19937 rng(0xB1D5);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    Pcm p = Silence(2, kBirdsSeconds);
    const size_t frames = p.Frames();
    const int calls = static_cast<int>(kBirdsSeconds * 22 / 12);
    for (int call = 0; call < calls; ++call) {
        const double start = u(rng) * (kBirdsSeconds - 1.0);
        const int notes = 2 + static_cast<int>(u(rng) * 4);
        const double pan = u(rng);
        const double base = 2600 + u(rng) * 2200;
        const double gain = 0.18 + u(rng) * 0.17;
        for (int n = 0; n < notes; ++n) {
            const double t0 = start + n * (0.09 + u(rng) * 0.05);
            const double length = 0.05 + u(rng) * 0.05;
            const double sweep = (u(rng) - 0.4) * 1800;
            double phase = 0;
            for (size_t i = static_cast<size_t>(t0 * kRate); i < frames && i < (t0 + length) * kRate; ++i) {
                const double t = i / double(kRate) - t0;
                const double x = t / length;
                const double env = std::sin(kPi * x) * std::sin(kPi * x);
                phase += 2 * kPi * (base + sweep * x) / kRate;
                const double s = (std::sin(phase) + 0.25 * std::sin(2 * phase)) * env * gain;
                p.samples[i * 2] += static_cast<float>(s * (1 - pan));
                p.samples[i * 2 + 1] += static_cast<float>(s * pan);
            }
        }
    }
    return p;
}

// Two barks: a pitched, noisy burst each, with falling pitch.
Pcm Dog()
{
    std::mt19937 rng(0xD06);
    std::normal_distribution<double> noise(0.0, 1.0);
    Pcm p = Silence(1, 1.2);
    for (double t0 : {0.05, 0.55}) {
        const double length = 0.28;
        double phase = 0;
        double lowpass = 0;
        for (size_t i = static_cast<size_t>(t0 * kRate); i < (t0 + length) * kRate; ++i) {
            const double t = i / double(kRate) - t0;
            const double x = t / length;
            const double env = std::min(1.0, t / 0.01) * std::exp(-4.5 * x);
            const double pitch = 520 - 260 * x;
            phase += 2 * kPi * pitch / kRate;
            lowpass += 0.35 * (noise(rng) - lowpass);
            const double voice = std::sin(phase) + 0.6 * std::sin(2 * phase) + 0.35 * std::sin(3 * phase);
            p.samples[i] = static_cast<float>((voice * 0.55 + lowpass * 0.5) * env * 0.7);
        }
    }
    return p;
}

// Sixteen seconds of music at 120 beats a minute: a plucked bass and a
// melody over four chords, repeated twice. Every note dies away within its
// beat, so the piece loops without a seam.
Pcm Music()
{
    std::mt19937 rng(0x3051C);
    Pcm p = Silence(2, 16.0);
    const size_t frames = p.Frames();
    const double beat = 0.5;
    const int chords[4][3] = {{57, 60, 64}, {53, 57, 60}, {48, 52, 55}, {55, 59, 62}};  // Am F C G (MIDI)
    auto note = [&](double t0, int midi, double length, double gain, double pan) {
        const double hz = 440.0 * std::pow(2.0, (midi - 69) / 12.0);
        for (size_t i = static_cast<size_t>(t0 * kRate); i < frames && i < (t0 + length) * kRate; ++i) {
            const double t = i / double(kRate) - t0;
            const double env = std::min(1.0, t / 0.004) * std::exp(-t * 7.0) * std::min(1.0, (length - t) / 0.01);
            const double s = (std::sin(2 * kPi * hz * t) + 0.3 * std::sin(4 * kPi * hz * t)) * env * gain;
            p.samples[i * 2] += static_cast<float>(s * (1 - pan));
            p.samples[i * 2 + 1] += static_cast<float>(s * pan);
        }
    };
    std::uniform_int_distribution<int> pick(0, 2);
    for (int bar = 0; bar < 8; ++bar) {
        const int* chord = chords[bar % 4];
        for (int b = 0; b < 4; ++b) {
            const double t = (bar * 4 + b) * beat;
            note(t, chord[0] - 12, beat * 0.95, 0.30, 0.5);
            note(t, chord[pick(rng)] + 12, beat * 0.45, 0.16, 0.3);
            note(t + beat / 2, chord[pick(rng)] + 12, beat * 0.45, 0.14, 0.7);
        }
    }
    return p;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf(
            "usage: soundgen <output directory>\n"
            "Synthesises the player's sounds (birds01.ogg, Dog_Barking_mono.ogg,\n"
            "Music01.ogg), the sound test files (fixtures/) and the fuzz seeds\n"
            "(fuzz_riff/, fuzz_ogg/) into the directory. Same files every run.\n");
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: soundgen <output directory> (--help for more)\n");
        return 2;
    }
    namespace fs = std::filesystem;
    const fs::path out = argv[1];
    std::error_code ec;
    for (const char* sub : {"", "fixtures", "fuzz_riff", "fuzz_ogg"})
        fs::create_directories(out / sub, ec);

    bool ok = true;
    auto ogg = [&](const fs::path& path, const Pcm& pcm, float quality, int serial) {
        const std::vector<uint8_t> bytes = Vorbis(pcm, quality, serial);
        ok = !bytes.empty() && WriteFile(path, bytes) && ok;
        return bytes;
    };
    // The player's sounds.
    ogg(out / "birds01.ogg", Birds(), 0.3f, 0x42495244);
    ogg(out / "Dog_Barking_mono.ogg", Dog(), 0.3f, 0x444F4721);
    ogg(out / "Music01.ogg", Music(), 0.3f, 0x4D555331);

    // Test files.
    const Pcm mono = Tone(440, 0.25, {0.5f});
    const Pcm stereo = Tone(440, 0.25, {0.5f, 0.25f});
    struct WaveFile {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const WaveFile waves[] = {
        {"tone8_mono.wav", Wave(mono, 8)},
        {"tone8_stereo.wav", Wave(stereo, 8)},
        {"tone16_mono.wav", Wave(mono, 16)},
        {"tone16_stereo.wav", Wave(stereo, 16)},
        {"tag2_extra32.wav", Wave(mono, 16, 2, 32)},
        {"short_fmt.wav", Wave(mono, 16, 1, 0, 14)},
        {"data_past_end.wav", Wave(mono, 16, 1, 0, 16, 1000000)},
        {"playlist_tone.wav", Wave(Tone(660, 1.0, {0.5f, 0.5f}), 16)},
    };
    for (const WaveFile& w : waves) {
        ok = WriteFile(out / "fixtures" / w.name, w.bytes) && ok;
        ok = WriteFile(out / "fuzz_riff" / w.name, w.bytes) && ok;
    }
    const std::vector<uint8_t> piece = ogg(out / "fixtures" / "piece_short.ogg", Tone(550, 0.2, {0.5f, 0.5f}), 0.2f, 0x50494543);
    const std::vector<uint8_t> monoTone = ogg(out / "fixtures" / "tone_mono.ogg", Tone(1000, 2.0, {0.6f}), 0.2f, 0x544F4E45);
    // The same piece under names whose case decides the backend of a playlist.
    ok = WriteFile(out / "fixtures" / "playlist_piece.OGG", piece) && ok;
    ok = WriteFile(out / "fixtures" / "playlist_piece.ogg", piece) && ok;
    ok = WriteFile(out / "fuzz_ogg" / "piece_short.ogg", piece) && ok;
    ok = WriteFile(out / "fuzz_ogg" / "tone_mono.ogg", monoTone) && ok;
    return ok ? 0 : 1;
}
