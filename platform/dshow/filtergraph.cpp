// The DirectShow filter graph over GStreamer: a playbin whose audio is
// converted to 44.1 kHz stereo 16-bit and pulled from an appsink into a PCM
// output of the DirectSound layer (so the loopback device hears it and "no
// device" leaves the graph without audio output), and whose pictures go to a
// fakesink. The output takes only half a second ahead, so the decoder runs
// at the pace of the device. The position is what the device has played
// since the last seek; "Stop" keeps the pipeline prerolled at that position.
// A feeder thread pulls the sink into the output (the decoder waits in the
// sink, where state changes and flushes reach it); a monitor thread turns the
// end of the stream (once everything was played) and errors into events.
#include "dsound/device.h"
#include "crt.h"
#include "dshow.h"
#include "platform_diagnostics.h"
#include "winnls.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <unistd.h>

// Plays the audio of one file behind the DirectShow interfaces of a single object. RenderFile
// builds and prerolls the pipeline and starts the feeder and monitor threads; until it succeeds,
// the transport and position calls answer VFW_E_NOT_CONNECTED. Control calls change the pipeline
// and the output together under m_lock, while the threads hand over samples and queue events for
// GetEvent and WaitForCompletion. A generation counter, raised by seeks and flushes, lets the
// feeder tell samples and stream ends from before a seek from current ones.
extern const GUID kClsidFilterGraph;
const GUID kClsidFilterGraph = CLSID_FilterGraph;

namespace {

using dsound_internal::PcmOutput;

// 44100 frames of two 16-bit channels, 4 bytes each: 176400 bytes a second, which makes kAhead
// 88200.
constexpr uint32_t kBytesPerSecond = 44100 * 4;
constexpr uint32_t kAhead = kBytesPerSecond / 2;

void InitGstreamer()
{
    static std::once_flag once;
    // Several graphs may be created on different threads; GStreamer is still initialised once.
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

std::string Utf8Of(LPCWSTR text)
{
    // With length -1 the count includes the terminator: "ab" gives 3, the string is made 3 long
    // and then cut to 2. A count of 0 (failure) or 1 (empty text) gives an empty string.
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1)
        return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    out.resize(static_cast<size_t>(n - 1));
    return out;
}

// One object and one reference count serve all the interfaces. Where locks nest, m_lock is taken
// first and m_eventLock or m_probeLock inside it; keep that order, or two threads can block each
// other.
class FilterGraph final : public IGraphBuilder,
                          public IMediaControl,
                          public IMediaEvent,
                          public IMediaEventSink,
                          public IMediaPosition,
                          public IBasicAudio,
                          public IVideoWindow {
public:
    // Manual reset: the handle stays signalled until the code that empties the queue resets it.
    FilterGraph() { m_eventHandle = CreateEventA(nullptr, TRUE, FALSE, nullptr); }

    ~FilterGraph()
    {
        // The monitor thread may still post events, so it has to be joined before the handle is
        // closed.
        TearDown();
        CloseHandle(m_eventHandle);
    }

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        // IVideoWindow is offered only after a file with a video stream was rendered, so a caller
        // can learn from the query whether there are pictures. IUnknown goes through IGraphBuilder
        // to give the same pointer each time.
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (riid == IID_IUnknown || riid == IID_IGraphBuilder)
            *out = static_cast<IGraphBuilder*>(this);
        else if (riid == IID_IMediaControl)
            *out = static_cast<IMediaControl*>(this);
        else if (riid == IID_IMediaEvent)
            *out = static_cast<IMediaEvent*>(this);
        else if (riid == IID_IMediaEventSink)
            *out = static_cast<IMediaEventSink*>(this);
        else if (riid == IID_IMediaPosition)
            *out = static_cast<IMediaPosition*>(this);
        else if (riid == IID_IBasicAudio)
            *out = static_cast<IBasicAudio*>(this);
        else if (riid == IID_IVideoWindow && m_hasVideo)
            *out = static_cast<IVideoWindow*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // Kept in a local because the members are gone after the delete.
        const ULONG left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }

    // IGraphBuilder
    HRESULT STDMETHODCALLTYPE RenderFile(LPCWSTR file, LPCWSTR) override
    {
        // Held through the whole preroll, so other calls that need m_lock wait until the file is
        // accepted or refused. The pad probes do not take it and can run meanwhile.
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_pipeline)
            return VFW_E_WRONG_STATE;  // one file per graph here
        if (!file || !*file)
            return E_POINTER;
        const std::string path = w32_map_path(Utf8Of(file).c_str());
        if (access(path.c_str(), R_OK) != 0)
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 44100, kBytesPerSecond, 4, 16, 0};
        // Opened before any GStreamer work, so a missing audio device is reported as such and not
        // as a bad file.
        m_output = PcmOutput::Open(format, kAhead);
        if (!m_output)
            return VFW_E_NO_AUDIO_HARDWARE;
        // Applies a volume that was set before the file was rendered.
        m_output->SetVolume(m_volume);
        InitGstreamer();

        GError* error = nullptr;
        gchar* uri = gst_filename_to_uri(path.c_str(), &error);
        if (!uri) {
            if (error)
                g_error_free(error);
            return VFW_E_NOT_FOUND;
        }
        m_pipeline = gst_element_factory_make("playbin", nullptr);
        // TRUE gives the bin a ghost pad, by which playbin can link it. The caps force the layout
        // the output was opened with. sync=false leaves the pacing to the output, and drop=false
        // makes the decoder wait once 4 buffers are queued instead of losing any.
        GstElement* audioBin = gst_parse_bin_from_description(
            "audioconvert ! audioresample ! "
            "capsfilter caps=audio/x-raw,format=S16LE,rate=44100,channels=2,layout=interleaved ! "
            "appsink name=sink sync=false max-buffers=4 drop=false",
            TRUE, &error);
        GstElement* videoSink = gst_element_factory_make("fakesink", nullptr);
        if (!m_pipeline || !audioBin || !videoSink) {
            if (error)
                g_error_free(error);
            platform_diagnostics::Report("DirectShow: the GStreamer playbin, audioconvert or fakesink is missing\n");
            g_free(uri);
            // Playbin does not own these two yet, so they are released here; DropPipeline takes
            // care of the playbin and the output.
            if (audioBin)
                gst_object_unref(audioBin);
            if (videoSink)
                gst_object_unref(videoSink);
            DropPipeline();
            return VFW_E_CANNOT_RENDER;
        }
        // Returns a reference of its own, which the feeder relies on and DropPipeline gives back.
        m_sink = gst_bin_get_by_name(GST_BIN(audioBin), "sink");
        GstPad* pad = gst_element_get_static_pad(m_sink, "sink");
        {
            // The probes run on GStreamer's threads: this lock hands them the graph as set up here.
            std::lock_guard<std::mutex> probes(m_probeLock);
            // Flush events need a probe type of their own; the downstream event type does not
            // include them.
            gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_FLUSH, &FilterGraph::OnFlush, this, nullptr);
            gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &FilterGraph::OnEos, this, nullptr);
        }
        gst_object_unref(pad);
        g_object_set(m_pipeline, "uri", uri, "audio-sink", audioBin, "video-sink", videoSink, nullptr);
        g_free(uri);

        // Preroll to learn whether the file plays.
        gst_element_set_state(m_pipeline, GST_STATE_PAUSED);
        GstBus* bus = gst_element_get_bus(m_pipeline);
        // Waits for whichever comes first. After 20 seconds without either the message is null,
        // which counts as a failed preroll.
        GstMessage* message = gst_bus_timed_pop_filtered(
            bus, 20 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ERROR));
        gst_object_unref(bus);
        const bool prerolled = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_ASYNC_DONE;
        if (message)
            gst_message_unref(message);
        gint audioStreams = 0, videoStreams = 0;
        if (prerolled)
            g_object_get(m_pipeline, "n-audio", &audioStreams, "n-video", &videoStreams, nullptr);
        // A file that prerolls without an audio stream cannot be rendered here; one that fails to
        // preroll is reported as unsupported.
        if (!prerolled || audioStreams == 0) {
            DropPipeline();
            return prerolled ? VFW_E_CANNOT_RENDER : VFW_E_UNSUPPORTED_STREAM;
        }
        m_hasVideo = videoStreams > 0;
        gint64 duration = 0;
        // An unknown length leaves m_duration at 0, which also switches off the upper limit in
        // put_CurrentPosition.
        if (gst_element_query_duration(m_pipeline, GST_FORMAT_TIME, &duration) && duration > 0)
            m_duration = static_cast<double>(duration) / GST_SECOND;
        m_state = State_Stopped;
        // Started last, when the pipeline, sink and output are in place: the threads use these
        // pointers without checking them, and the pointers stay until TearDown has joined both. A
        // failed render starts no thread.
        m_monitor = std::thread(&FilterGraph::Monitor, this);
        m_feeder = std::thread(&FilterGraph::Feed, this);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Abort() override { return S_OK; }

    // IMediaControl
    HRESULT STDMETHODCALLTYPE Run() override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_pipeline)
            return VFW_E_NOT_CONNECTED;
        if (m_state == State_Running)
            return S_OK;
        m_output->Run();
        gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
        m_state = State_Running;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Pause() override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_pipeline)
            return VFW_E_NOT_CONNECTED;
        // The output goes first, so the sound stops without waiting for the pipeline.
        m_output->Pause();
        gst_element_set_state(m_pipeline, GST_STATE_PAUSED);
        m_state = State_Paused;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Stop() override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_pipeline)
            return VFW_E_NOT_CONNECTED;
        if (m_state == State_Stopped)
            return S_OK;
        // Stays where the listener is: the pipeline rests prerolled there.
        m_output->Pause();
        // Read before SeekLocked, which empties the output and sets a new base. The seek then goes
        // back from the decoder's place, up to half a second and some buffers ahead, to what was
        // heard.
        const double heard = HeardLocked();
        gst_element_set_state(m_pipeline, GST_STATE_PAUSED);
        SeekLocked(heard);
        m_state = State_Stopped;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetState(LONG, OAFilterState* state) override
    {
        if (!state)
            return E_POINTER;
        std::lock_guard<std::mutex> lock(m_lock);
        *state = m_state;
        return S_OK;
    }
    // Stop already leaves the pipeline prerolled at its position, so nothing more is needed.
    HRESULT STDMETHODCALLTYPE StopWhenReady() override { return Stop(); }

    // IMediaEvent
    HRESULT STDMETHODCALLTYPE GetEventHandle(OAEVENT* event) override
    {
        // The graph keeps ownership and closes the handle in its destructor; the caller may only
        // wait on it.
        if (!event)
            return E_POINTER;
        *event = reinterpret_cast<OAEVENT>(m_eventHandle);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetEvent(LONG* code, LONG_PTR* p1, LONG_PTR* p2, LONG timeoutMs) override
    {
        if (!code || !p1 || !p2)
            return E_POINTER;
        std::unique_lock<std::mutex> lock(m_eventLock);
        // On a timeout the three results are left untouched.
        if (!WaitEvent(lock, timeoutMs, [&] { return !m_events.empty(); }))
            return E_ABORT;
        std::tie(*code, *p1, *p2) = m_events.front();
        m_events.pop_front();
        // Reset only with the last event, so the handle stays signalled while more are waiting.
        if (m_events.empty())
            ResetEvent(m_eventHandle);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE WaitForCompletion(LONG timeoutMs, LONG* code) override
    {
        if (!code)
            return E_POINTER;
        *code = 0;
        std::unique_lock<std::mutex> lock(m_eventLock);
        auto isFinal = [](LONG c) { return c == EC_COMPLETE || c == EC_ERRORABORT || c == EC_USERABORT; };
        // Only looks through the queue, so a wait that times out consumes nothing and leaves the
        // code at 0.
        auto ready = [&] {
            for (const auto& e : m_events)
                if (isFinal(std::get<0>(e)))
                    return true;
            return false;
        };
        if (!WaitEvent(lock, timeoutMs, ready))
            return E_ABORT;
        // Events up to the final one are consumed by the wait.
        while (!m_events.empty()) {
            // With a notification, EC_COMPLETE and another notification queued, the first two are
            // removed, the code becomes EC_COMPLETE and the third stays for GetEvent.
            const LONG c = std::get<0>(m_events.front());
            m_events.pop_front();
            if (isFinal(c)) {
                *code = c;
                break;
            }
        }
        if (m_events.empty())
            ResetEvent(m_eventHandle);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CancelDefaultHandling(LONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RestoreDefaultHandling(LONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE FreeEventParams(LONG, LONG_PTR, LONG_PTR) override { return S_OK; }

    // IMediaEventSink
    HRESULT STDMETHODCALLTYPE Notify(LONG code, LONG_PTR p1, LONG_PTR p2) override
    {
        // Events from outside join the same queue, so a final code sent this way also ends
        // WaitForCompletion.
        Post(code, p1, p2);
        return S_OK;
    }

    // IMediaPosition
    HRESULT STDMETHODCALLTYPE get_Duration(REFTIME* length) override
    {
        if (!length)
            return E_POINTER;
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_pipeline)
            return VFW_E_NOT_CONNECTED;
        *length = m_duration;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_CurrentPosition(REFTIME time) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_pipeline)
            return VFW_E_NOT_CONNECTED;
        // The end itself is allowed. Without a known duration only negative times are refused.
        if (time < 0 || (m_duration > 0 && time > m_duration))
            return E_INVALIDARG;
        SeekLocked(time);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CurrentPosition(REFTIME* time) override
    {
        if (!time)
            return E_POINTER;
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_pipeline)
            return VFW_E_NOT_CONNECTED;
        *time = HeardLocked();
        return S_OK;
    }
    // Playback cannot be limited, so the stop time is the whole duration and setting one is
    // refused.
    HRESULT STDMETHODCALLTYPE get_StopTime(REFTIME* time) override { return get_Duration(time); }
    HRESULT STDMETHODCALLTYPE put_StopTime(REFTIME) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Rate(double* rate) override
    {
        if (!rate)
            return E_POINTER;
        *rate = 1.0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Rate(double rate) override { return rate == 1.0 ? S_OK : E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CanSeekForward(LONG* can) override
    {
        if (!can)
            return E_POINTER;
        *can = OATRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CanSeekBackward(LONG* can) override { return CanSeekForward(can); }

    // IBasicAudio
    HRESULT STDMETHODCALLTYPE put_Volume(LONG volume) override
    {
        // Hundredths of a decibel, from -10000 for silence to 0 for full volume.
        if (volume < -10000 || volume > 0)
            return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(m_lock);
        // Remembered even without an output, for RenderFile to apply.
        m_volume = volume;
        if (m_output)
            m_output->SetVolume(volume);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Volume(LONG* volume) override
    {
        if (!volume)
            return E_POINTER;
        std::lock_guard<std::mutex> lock(m_lock);
        *volume = m_volume;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Balance(LONG balance) override
    {
        return balance == 0 ? S_OK : E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_Balance(LONG* balance) override
    {
        if (!balance)
            return E_POINTER;
        *balance = 0;
        return S_OK;
    }

    // IVideoWindow
    HRESULT STDMETHODCALLTYPE put_AutoShow(LONG autoShow) override
    {
        // Only stored for get_AutoShow; no window depends on it.
        m_autoShow = autoShow;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_AutoShow(LONG* autoShow) override
    {
        if (!autoShow)
            return E_POINTER;
        *autoShow = m_autoShow;
        return S_OK;
    }
    // Pictures go to a fakesink, so hiding succeeds trivially and showing is refused.
    HRESULT STDMETHODCALLTYPE put_Visible(LONG visible) override { return visible ? E_NOTIMPL : S_OK; }
    HRESULT STDMETHODCALLTYPE get_Visible(LONG* visible) override
    {
        if (!visible)
            return E_POINTER;
        *visible = OAFALSE;
        return S_OK;
    }

private:
    // The caller holds m_eventLock, which is released while sleeping and held again when ready is
    // checked. INFINITE arrives as -1, and a timeout of 0 checks once without waiting.
    template <class Ready>
    bool WaitEvent(std::unique_lock<std::mutex>& lock, LONG timeoutMs, Ready ready)
    {
        if (timeoutMs < 0)  // INFINITE
            m_eventChanged.wait(lock, ready);
        else if (!m_eventChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready))
            return false;
        return true;
    }

    void Post(LONG code, LONG_PTR p1 = 0, LONG_PTR p2 = 0)
    {
        {
            // Monitor calls this with m_lock held, so it must not take m_lock. The event lock ends
            // with this block, so a woken waiter can take it at once.
            std::lock_guard<std::mutex> lock(m_eventLock);
            m_events.emplace_back(code, p1, p2);
        }
        SetEvent(m_eventHandle);
        m_eventChanged.notify_all();
    }

    // The caller holds m_lock. Example: after a seek to 30 seconds and 352800 bytes played, the
    // result is 30 + 352800 / 176400 = 32.
    double HeardLocked()
    {
        if (!m_output)
            return 0;
        return m_base + static_cast<double>(m_output->PlayedBytes()) / kBytesPerSecond;
    }

    // A flushing seek. Samples taken before the flush reached the sink are
    // dropped (their generation is old); the output is emptied there too.
    void SeekLocked(double seconds)
    {
        // Raised before the output is emptied, so the feeder sees a sample it still holds as old
        // and drops it. The caller holds m_lock and has made sure there is a pipeline.
        const unsigned before = m_generation++;
        m_output->Flush();
        m_base = seconds;
        // Lets the end of the stream be announced again after the seek.
        m_completed = false;
        m_eos = false;
        if (!gst_element_seek_simple(m_pipeline, GST_FORMAT_TIME,
                                     static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                     static_cast<gint64>(seconds * GST_SECOND))) {
            // No flush comes: an end that had arrived still holds.
            unsigned expected = before;
            // Example: the end arrived in generation 4 and the failed seek raised the counter to
            // 5. The exchange moves the mark from 4 to 5, so Feed accepts the end again; a mark
            // from another generation stays as it is.
            m_eosGeneration.compare_exchange_strong(expected, m_generation.load());
        }
    }

    static GstPadProbeReturn OnFlush(GstPad*, GstPadProbeInfo* info, gpointer user)
    {
        auto* self = static_cast<FilterGraph*>(user);
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        // FLUSH_STOP marks the point after which new data follows. The second raise covers samples
        // pulled between SeekLocked's own raise and this event, which still come from the old
        // position.
        if (event && GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP) {
            {
                std::lock_guard<std::mutex> probes(self->m_probeLock);
                ++self->m_generation;
                self->m_output->Flush();
                self->m_eos = false;
            }
            // A non-zero value delays the event on its way to the sink; the lock is already
            // released, so the other probe is not held up.
            if (const unsigned hold = dsound_internal::SinkFlushHoldMs())
                std::this_thread::sleep_for(std::chrono::milliseconds(hold));
        }
        return GST_PAD_PROBE_OK;
    }

    // Probes run before the sink handles the event, so the sink still says
    // "end of stream" for a moment after a flush has passed here; the
    // generation an end arrived in tells such a stale end from a new one.
    static GstPadProbeReturn OnEos(GstPad*, GstPadProbeInfo* info, gpointer user)
    {
        auto* self = static_cast<FilterGraph*>(user);
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        if (event && GST_EVENT_TYPE(event) == GST_EVENT_EOS) {
            std::lock_guard<std::mutex> probes(self->m_probeLock);
            // Records which generation this end belongs to. Feed accepts it only while the counter
            // still has that value.
            self->m_eosGeneration = self->m_generation.load();
        }
        return GST_PAD_PROBE_OK;
    }

    // Takes the decoded samples from the sink and hands them to the output
    // as it has room; the decoder waits in the sink meanwhile, where state
    // changes and flushes can reach it.
    void Feed()
    {
        GstSample* pending = nullptr;
        unsigned generation = 0;
        size_t done = 0;
        while (!m_quit) {
            if (!pending) {
                // Read before the pull: if a flush comes in between, the sample carries the older
                // number and is dropped. Read afterwards, an old sample could pass for a new one.
                generation = m_generation;
                // The 10 ms limit lets the loop notice m_quit and the end of the stream when no
                // sample comes.
                pending = gst_app_sink_try_pull_sample(GST_APP_SINK(m_sink), 10 * GST_MSECOND);
                done = 0;
                if (!pending) {
                    // The sink's word alone is not enough: the end must belong to the generation
                    // read before the pull, and no flush may have come since.
                    if (gst_app_sink_is_eos(GST_APP_SINK(m_sink)) && generation == m_eosGeneration &&
                        generation == m_generation)
                        m_eos = true;
                    continue;
                }
            }
            GstBuffer* buffer = gst_sample_get_buffer(pending);
            GstMapInfo map;
            // Stays true for a sample of an old generation or one that cannot be mapped, so that
            // sample is released unplayed.
            bool finished = true;
            if (generation == m_generation && buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                if (done < map.size) {
                    // The output may take only part. Of 4096 bytes with 1000 accepted, done
                    // becomes 1000 and the next round offers the remaining 3096, after checking
                    // the generation again.
                    done += m_output->Write(map.data + done, static_cast<uint32_t>(map.size - done));
                    finished = done >= map.size;
                }
                gst_buffer_unmap(buffer, &map);
            }
            if (finished) {
                gst_sample_unref(pending);
                pending = nullptr;
            } else {
                m_output->CatchUp();
                // Gives the output time to play and make room, instead of spinning on a full
                // buffer.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        // Quitting can interrupt a sample that was only partly written.
        if (pending)
            gst_sample_unref(pending);
    }

    // Turns the end of the stream (once it has been heard) and errors into events.
    void Monitor()
    {
        GstBus* bus = gst_element_get_bus(m_pipeline);
        while (!m_quit) {
            // Takes all waiting errors in one round; each becomes an EC_ERRORABORT event.
            while (GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
                GError* error = nullptr;
                gst_message_parse_error(message, &error, nullptr);
                platform_diagnostics::Report("DirectShow: %s\n", error ? error->message : "stream error");
                if (error)
                    g_error_free(error);
                gst_message_unref(message);
                Post(EC_ERRORABORT, VFW_E_UNSUPPORTED_STREAM);
            }
            {
                std::lock_guard<std::mutex> lock(m_lock);
                // The decoder finishes ahead of the listener, so the end counts only when the
                // output has nothing queued. m_completed keeps it to one event until the next
                // seek, and a paused graph announces it only after Run.
                if (m_state == State_Running && m_eos && !m_completed && m_output->QueuedBytes() == 0) {
                    m_completed = true;
                    Post(EC_COMPLETE, S_OK);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        gst_object_unref(bus);
    }

    // Also cleans up after a half-built RenderFile, hence the null checks. The caller holds
    // m_lock.
    void DropPipeline()
    {
        if (m_pipeline) {
            // Stops the streaming threads first: their flush probe uses m_output, which must
            // outlive them.
            gst_element_set_state(m_pipeline, GST_STATE_NULL);
            gst_object_unref(m_pipeline);
            m_pipeline = nullptr;
        }
        if (m_sink) {
            gst_object_unref(m_sink);
            m_sink = nullptr;
        }
        m_output.reset();
    }

    void TearDown()
    {
        // Both loops check this each round. The joins come before m_lock is taken, because Monitor
        // takes that lock itself and a join under it could wait forever.
        m_quit = true;
        if (m_monitor.joinable())
            m_monitor.join();
        if (m_feeder.joinable())
            m_feeder.join();
        std::lock_guard<std::mutex> lock(m_lock);
        DropPipeline();
    }

    std::atomic<ULONG> m_refs{1};
    std::mutex m_lock;  // the pipeline and the state; never taken by the streaming thread
    std::mutex m_probeLock;  // taken by the pad probes, held only for their bookkeeping
    GstElement* m_pipeline = nullptr;
    std::unique_ptr<PcmOutput> m_output;
    OAFilterState m_state = State_Stopped;
    double m_duration = 0;
    // Stream time in seconds at which the output's played byte count starts; set by each seek.
    double m_base = 0;
    LONG m_volume = 0;
    LONG m_autoShow = OATRUE;
    bool m_hasVideo = false;
    // Set by the feeder when a current end is seen, cleared by seeks and flushes.
    std::atomic<bool> m_eos{false};
    // Guarded by m_lock: whether EC_COMPLETE was already posted since the last seek.
    bool m_completed = false;
    GstElement* m_sink = nullptr;
    std::atomic<unsigned> m_generation{0};
    // The start value differs from the counter's 0, so no end is assumed before one arrives.
    std::atomic<unsigned> m_eosGeneration{~0u};  // the generation the last end of stream arrived in
    std::atomic<bool> m_quit{false};
    std::thread m_monitor;
    std::thread m_feeder;

    std::mutex m_eventLock;
    std::condition_variable m_eventChanged;
    std::deque<std::tuple<LONG, LONG_PTR, LONG_PTR>> m_events;
    HANDLE m_eventHandle = nullptr;
};

}  // namespace

HRESULT DirectShowCreateFilterGraph(REFIID riid, void** out)
{
    // The new graph starts with one reference and a successful query adds the caller's. Release
    // then drops the first, which deletes the graph if the query failed.
    auto* graph = new FilterGraph;
    const HRESULT hr = graph->QueryInterface(riid, out);
    graph->Release();
    return hr;
}
