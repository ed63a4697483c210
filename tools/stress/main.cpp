// A long, rough day for the DLL: copies and pastes everywhere, with things going wrong in between.
// The seed decides what is done; the threads' timing stays their own.

#include <cstdio>
#include <future>
#include <random>

#include "agent/agent.h"
#include "application/application.h"
#include "client/other_process.h"
#include "support/process.h"
#include "support/viewer.h"

namespace standin {
namespace {

constexpr int kDesktopScope = 0;  // The peer gets our copies through the desktop.
constexpr int kPipeScope = 257;   // It gets them through the pipe, and the desktop does not.

constexpr unsigned kLargestBlock = 120'000;
// Wine keeps listening for every apartment that has ended, and its COM stops for good at 64 of them. So
// the closes of a run are spread over it.
constexpr int kMostCloses = 55;
// How much later than its patience a close may end on a loaded machine.
constexpr std::chrono::milliseconds kLateClose{2000};
// And how much earlier, as the clocks of its threads go.
constexpr std::chrono::milliseconds kEarlyClose{50};

// What our process and the peer's hold.
struct Usages {
  Usage ours;
  Usage peers;
  // How our sessions were opened, which decides much of what the driver holds at rest: through the
  // desktop or through pipes, and on whose thread the host makes the driver's requests.
  int sessions = 0;
  // Which of the peer processes, one after another, that is. One that takes the place of one that died
  // begins with usage of its own.
  int peer_life = 0;
};

class Day {
 public:
  Day(bool legacy, int operations, unsigned seed)
      : legacy_(legacy), operations_(operations), random_(seed), cuts_(RemoteSession::cuts_at_random(seed)) {
    watch_copies();
    open_sessions();
  }

  void operate(int operation, const std::function<void(const char* step)>& announce) {
    struct Step {
      const char* name;
      void (Day::*run)();
      double weight;
      bool disturbs;
    };
    may_close_ = closes_ * operations_ < kMostCloses * operation;
    // Only the current driver shares through pipes.
    const double pipes = legacy_ ? 0 : 1;
    const Step steps[] = {
        {"local copy", &Day::local_to_remote, 60, false},
        {"remote copy", &Day::remote_to_others, 60, false},
        {"peer's copy", &Day::peer_to_remote, 25, false},
        {"local files", &Day::local_files, 12, false},
        {"remote files", &Day::remote_files, 12, false},
        {"peer's files", &Day::peer_files, 6, false},
        {"registration", &Day::register_again, 5, true},
        {"refused writes", &Day::refuse_writes, 5, true},
        {"copy during a paste", &Day::copy_during_paste, 6, true},
        {"viewer that swallows changes", &Day::swallowing_viewer, 3, true},
        {"data that lies about itself", &Day::lying_data, 4, true},
        {"messages to our windows", &Day::messages_to_our_windows, 2, true},
        {"clipboard held open", &Day::hold_clipboard, 1, true},
        {"clipboard held a while", &Day::hold_clipboard_a_while, 4, true},
        {"marked copy", &Day::marked_copy, 4, true},
        {"peer out of step", &Day::peer_out_of_step, 3 * pipes, true},
        {"peer's stream out of step", &Day::peer_stream_out_of_step, 2 * pipes, true},
        {"squatted WYN name", &Day::squat_wyn_name, 2 * pipes, true},
        {"peer ends with our streams open", &Day::peer_ends_with_streams_open, 2 * pipes, true},
        {"peer whose image is swapped", &Day::swapped_peer, pipes, true},
        {"squatted own name", &Day::squat_own_name, may_close_ ? pipes : 0., true},
        {"silent agent", &Day::silent_agent, 2, true},
        {"application dies", &Day::kill_application, 2, true},
        {"peer dies", &Day::kill_peer, 2, true},
        {"close during a transfer", &Day::close_during_transfer, may_close_ ? 2. : 0., true},
        {"close while a poll waits for the host", &Day::close_while_poll_waits,
         polls_on_hosts_thread_ ? 2. : 0., true},
    };
    std::vector<double> weights;
    for (const Step& step : steps) weights.push_back(step.weight);
    // The run begins with each step that may be taken once, so that whatever a step keeps for good once it
    // has been taken, Wine's or ours, is there before growth is judged.
    const auto first_time = static_cast<std::size_t>(operation - 1);
    const Step& step = first_time < std::size(steps) && steps[first_time].weight > 0
                           ? steps[first_time]
                           : steps[std::discrete_distribution(weights.begin(), weights.end())(random_)];

    const bool cut = below(2) == 0;
    doing = step.name + std::string(cut ? ", packets cut" : "");
    ++done[step.name];
    announce(step.name);
    settle();
    remote_.cut_packets(cut ? cuts_ : nullptr);
    (this->*step.run)();
    if (!step.disturbs) return;
    doing += ", then the heaps";
    validate_heaps();
    peer_->call<&ProcessProbe::validate_heaps>();
    doing += ", then the next copy";
    local_to_remote();
    remote_to_others();
  }

  // Always taken in the same state: every buffer that the driver keeps has been needed in full, a small
  // copy is on the clipboard, and nothing is under way.
  Usages usage() {
    largest_only_ = true;
    for (const auto step : {&Day::local_to_remote, &Day::remote_to_others, &Day::peer_to_remote,
                            &Day::local_files, &Day::remote_files, &Day::peer_files}) {
      settle();
      (this->*step)();
    }
    largest_only_ = false;
    settle();
    client_.files.offer(Tree());
    remote_.copy({{CF_TEXT, text("at rest")}});
    settle();
    remote_.forget_packets();
    peer_->call<&Client::forget_packets>();
    return {ProcessProbe().usage(), peer_->call<&ProcessProbe::usage>(),
            (scope_ == kPipeScope ? 2 : 0) + (polls_on_hosts_thread_ ? 1 : 0), peer_lives_};
  }

  std::string doing;
  std::map<std::string, int> done;

 private:
  struct Sample {
    Format host_format;
    Format local_format;
    Bytes data;

    [[nodiscard]] bool is(const Outcome& pasted) const {
      return host_format == CF_BITMAP && pasted.result == S_OK ? picture_in(pasted.data) == picture_in(data)
                                                               : pasted == data;
    }
  };

  unsigned below(unsigned limit) { return static_cast<unsigned>(random_() % limit); }
  // Of a picture, in pixels.
  LONG side() { return static_cast<LONG>(below(60)) + 1; }
  Bytes block() {
    const unsigned size = largest_only_ ? kLargestBlock : 1 + below(below(8) ? 3000 : kLargestBlock);
    return noise(size, static_cast<std::uint32_t>(random_()));
  }
  Tree tree() {
    return {{L"folder\\", {}}, {L"folder\\a", block()}, {L"b" + std::to_wstring(below(100)), block()}};
  }

  Sample sample() {
    const auto standard = [](Format format, Bytes data) { return Sample{format, format, std::move(data)}; };
    switch (largest_only_ ? 3 : below(5)) {
      case 0: return standard(CF_UNICODETEXT, text(L"text " + std::to_wstring(random_())));
      case 1: return standard(CF_DIB, packed_dib(sample_picture(side(), side())));
      case 2: return standard(CF_BITMAP, packed_dib(sample_picture(side(), side())));
      default: return {kHostCustom, registered(kCustomName), block()};
    }
  }

  // The legacy driver asks for a bitmap as a DIB, and Wine leaks each DIB that it has to make itself.
  [[nodiscard]] Copied for_our_driver(Format format, const Bytes& data) const {
    Copied offered{{format, data}};
    if (legacy_ && format == CF_BITMAP) offered.emplace_back(CF_DIB, data);
    return offered;
  }

  static void expect(const Sample& copied, const Outcome& pasted) {
    require(pasted.result == S_OK, "a paste failed, hr=" + std::to_string(pasted.result));
    require(copied.is(pasted), "a paste gave wrong data");
  }
  static void expect_or_failure(const Bytes& copied, const Outcome& pasted) {
    require(FAILED(pasted.result) || pasted == copied, "a disturbed paste gave wrong data");
  }
  static void expect_or_failure(const Sample& copied, const Outcome& pasted) {
    require(FAILED(pasted.result) || copied.is(pasted), "a disturbed paste gave wrong data");
  }

  void settle() {
    client_.settle();
    peer_->settle();
  }

  // Every copy on the desktop must be offered to our session, or withdrawn from it.
  void watch_copies() {
    application_->copying = [this](const std::function<void()>& copy) {
      watching_copies_ ? remote_.expect_offer_after(copy) : copy();
    };
  }

  void open_sessions() {
    scope_ = legacy_ || below(2) ? kDesktopScope : kPipeScope;
    SessionOptions options = sharing_options(scope_);
    if (peer_) peer_->call<&Client::close>();
    peer_ ? peer_->call<&Client::connect>(options) : static_cast<void>(peer_.emplace(options));
    peer_->call<&Client::mend_wine_format_enumerators>();
    options.host.legacy = legacy_;
    // A host that makes the driver's requests on its own thread, so that a request waits for whatever
    // that thread is doing.
    polls_on_hosts_thread_ = below(2) == 0;
    options.host.requests_on_own_thread = polls_on_hosts_thread_;
    options.host.profile[kViewerChainSetting] = below(2) ? "1" : "0";
    // For the moments of its work that a step aims at.
    options.host.trace = TraceMode::Listen;
    client_.connect(options);
    client_.mend_wine_format_enumerators();
  }

  void local_to_remote() {
    const Sample copied = sample();
    settle();
    application_->copy(for_our_driver(copied.local_format, copied.data));
    expect(copied, remote_.paste(copied.host_format));
  }

  void remote_to_others() {
    const Sample copied = sample();
    settle();
    remote_.copy({{copied.host_format, copied.data}});
    if (scope_ == kDesktopScope) expect(copied, application_->paste(copied.local_format));
    if (scope_ == kPipeScope || largest_only_ || below(3) == 0)
      expect(copied, peer_->paste(copied.host_format));
  }

  void peer_to_remote() {
    const Sample copied = sample();
    peer_->copy(for_our_driver(copied.host_format, copied.data));
    expect(copied, remote_.paste(copied.host_format));
  }

  void local_files() {
    const Tree copied = tree();
    const TemporaryFolder folder;
    below(2) ? application_->copy_files(folder.write(copied)) : application_->copy_virtual_files(copied);
    require(client_.paste_files() == copied, "local files did not arrive");
  }

  void remote_files() {
    const Tree copied = tree();
    client_.copy_files(copied);
    require((scope_ == kDesktopScope ? application_->paste_files() : peer_->paste_files()) == copied,
            "remote files did not arrive");
  }

  void peer_files() {
    const Tree copied = tree();
    peer_->copy_files(copied);
    require(client_.paste_files() == copied, "the peer's files did not arrive");
  }

  // Whoever can see our session's copy pastes it, and the session is in no hurry to answer.
  std::future<Outcome> begin_paste_of(const Bytes& data) {
    remote_.copy({{kHostCustom, data}});
    remote_.forget_packets();
    remote_.answer_renders(false);
    auto pasted = std::async(std::launch::async, [this] {
      try {
        return scope_ == kDesktopScope ? application_->paste(registered(kCustomName))
                                       : peer_->paste(kHostCustom);
      } catch (const std::exception&) {
        if (!killing_) throw;
        return Outcome{};
      }
    });
    remote_.await_render_requests(1);
    remote_.answer_renders(true);
    return pasted;
  }

  // Our session has read the first bytes of the file that was copied last.
  std::uint64_t begin_reading(const Bytes& contents) {
    client_.settle();
    client_.files.descriptor();
    const std::uint64_t stream = client_.files.open(0).value;
    require(client_.files.library.ask_read(stream, 1) == Bytes{contents[0]}, "a file did not open");
    return stream;
  }

  void finish_reading(std::uint64_t stream, const Bytes& contents) {
    StreamLibrary& library = client_.files.library;
    expect_or_failure({contents.begin() + 1, contents.end()},
                      read_to_end([&](std::uint32_t count) { return library.ask_read(stream, count); }));
    library.ask_close(stream);
  }

  void register_again() {
    const Bytes data = block();
    auto pasted = begin_paste_of(data);
    client_.host.deliver(packet::register_formats(remote_.names));
    remote_.send(packet::render_reply(kHostCustom, data));
    expect_or_failure(data, pasted.get());
    if (below(2)) peer_->call<&Client::register_again>();
  }

  // The copy's offer can only come once the host takes writes again, and must come then.
  void refuse_writes() {
    const Bytes data = block();
    remote_.expect_offer_after([&] {
      client_.host.refuse_writes(true);
      watching_copies_ = false;
      application_->copy({{registered(kCustomName), data}});
      watching_copies_ = true;
      client_.settle();
      remote_.send(packet::render(kHostCustom));
      client_.settle();
      client_.host.refuse_writes(false);
    });
    require(remote_.await_reply(kHostCustom) == data, "a reply that had to wait did not arrive");
  }

  // The session copies again while a paste of its copy before is under way: while the paste waits, and
  // only then the session answers it, or while its request is sent, with the driver's guard or clip lock
  // taken. The paste may fail, but whoever sees the session's copies ends with its newest.
  void copy_during_paste() {
    const Bytes data = block();
    const Sample newest{CF_UNICODETEXT, CF_UNICODETEXT, text(L"newest " + std::to_wstring(random_()))};
    if (below(2)) {
      auto pasted = begin_paste_of(data);
      remote_.copy_now({{newest.host_format, newest.data}});
      remote_.send(packet::render_reply(kHostCustom, data));
      expect_or_failure(data, pasted.get());
    } else {
      doing += ", while the paste asks";
      remote_.copy({{kHostCustom, data}});
      // The legacy driver queues its request with the clip lock held, the current one with the guard. The
      // driver's thread may still be in there once a paste that failed has returned, so it keeps what it
      // needs.
      const auto copied = std::make_shared<std::atomic<bool>>(false);
      client_.host.while_traced(legacy_ ? L" QueueWrite: " : L" send_render: ", [this, copied, newest] {
        *copied = true;
        remote_.copy_now({{newest.host_format, newest.data}});
      });
      expect_or_failure(data, scope_ == kDesktopScope ? application_->paste(registered(kCustomName))
                                                      : peer_->paste(kHostCustom));
      client_.host.while_traced({}, nullptr);
      require(*copied, "the paste asked for nothing");
    }
    settle();
    expect(newest, scope_ == kDesktopScope ? application_->paste(newest.local_format)
                                           : peer_->paste(newest.host_format));
  }

  // A viewer joins the chain ahead of ours, passes on the chain's test and swallows every change, as buggy
  // viewers do. The desktop's copies are offered all the same.
  void swallowing_viewer() {
    const Viewer swallower(Viewer::Fault::SwallowsChanges);
    local_to_remote();
    remote_to_others();
    local_to_remote();
  }

  // What the session sends may lie about itself: text without its terminator, a DIB shorter than its
  // header, a picture whose header asks for more memory than may be taken, a display format that holds a
  // value meant as a handle. Each reaches the desktop whole and within bounds, or not at all.
  void lying_data() {
    if (scope_ != kDesktopScope) return remote_to_others();
    switch (below(4)) {
      case 0: {
        doing += ", text without its terminator";
        const std::string sent = "unterminated " + std::to_string(random_());
        remote_.copy({{CF_TEXT, Bytes(sent.begin(), sent.end())}});
        require(application_->paste(CF_TEXT) == text(sent), "text without its terminator was not given one");
        break;
      }
      case 1: {
        doing += ", a DIB shorter than its header";
        const Bytes whole = Build().add(info_header(10, 10, 24)).add(noise(320, random_()));
        remote_.copy({{CF_DIB, Bytes(whole.begin(), whole.end() - 1 - below(300))}});
        const Outcome pasted = application_->paste(CF_DIB);
        require(pasted.data.size() == whole.size() &&
                    std::equal(pasted.data.begin(), pasted.data.begin() + 40, whole.begin()),
                "a short DIB was not completed");
        break;
      }
      case 2:
        doing += ", a picture that would swell";
        remote_.copy({{CF_BITMAP, compressed_bitmap(16000, 16000, 8, 1)}});
        require(FAILED(application_->paste(CF_BITMAP).result), "a picture that would swell was made");
        break;
      default: {
        doing += ", a display format";
        const Bytes copied = text("beside a display format");
        remote_.copy(
            {{CF_TEXT, copied}, {CF_DSPMETAFILEPICT, Build().u32(MM_ANISOTROPIC).u32(1).u32(1).u64(0x1234)}});
        const std::vector<Format> formats = application_->formats();
        require(std::find(formats.begin(), formats.end(), CF_DSPMETAFILEPICT) == formats.end(),
                "a display format was promised");
        require(application_->paste(CF_TEXT) == copied, "the text beside a display format did not arrive");
      }
    }
  }

  // Anybody may post to the driver's windows the messages that would end a window or its thread, and
  // notifications of a clipboard that did not change; copies go on both ways all the same.
  void messages_to_our_windows() {
    const HWND window = client_.host.clipboard_window();
    for (const UINT message : {WM_CLOSE, WM_DESTROY, WM_QUIT}) PostMessageW(window, message, 0, 0);
    for (int i = 0; i < 1000; ++i) PostMessageW(window, WM_CLIPBOARDUPDATE, 0, 0);
    local_to_remote();
    remote_to_others();
  }

  void hold_clipboard() {
    const Bytes data = block();
    application_->copy({{registered(kCustomName), data}});
    settle();
    application_->hold_clipboard(true);
    if (below(2)) {
      expect_or_failure(data, remote_.paste(kHostCustom));
    } else {
      remote_.copy({{CF_TEXT, text("cannot be placed")}});
    }
    application_->hold_clipboard(false);
  }

  // A clipboard manager, say, opens the clipboard for a moment while a copy or a paste is made.
  void hold_clipboard_a_while() {
    const std::chrono::milliseconds held(10 + below(991));
    const unsigned what = below(3);
    const Sample copied = sample();
    if (what == 0) {
      settle();
      application_->copy(for_our_driver(copied.local_format, copied.data));
      settle();
    }
    holder_->hold_clipboard_for(held);
    application_->clipboard_patience = held + kClipboardPatience;
    switch (what) {
      case 0: expect_or_failure(copied, remote_.paste(copied.host_format)); break;
      case 1: local_to_remote(); break;
      default: remote_to_others(); break;
    }
    holder_->await_let_go();
    application_->clipboard_patience = kClipboardPatience;
  }

  // A password manager marks its copy, which follows an ordinary one. The session may still ask for the
  // ordinary copy, but must never get the marked one.
  void marked_copy() {
    const Bytes ordinary = text("ordinary " + std::to_string(random_()));
    application_->copy_plain({{CF_TEXT, ordinary}});
    require(remote_.paste(CF_TEXT) == ordinary, "an ordinary copy did not arrive");
    const std::string mark =
        "Tovrel Clipboard Data" + (below(2) ? std::to_string(GetCurrentProcessId()) : "");
    const Bytes secret = text("secret " + std::to_string(random_()));
    remote_.forget_packets();
    watching_copies_ = false;
    application_->copy_plain({{CF_TEXT, secret}, {registered(mark), {1}}});
    watching_copies_ = true;
    settle();
    require(remote_.packets(packet::kPlace).empty(), "a marked copy was offered");
    const Outcome asked = remote_.ask(CF_TEXT);
    require(FAILED(asked.result) || asked == ordinary, "a marked copy reached the session");
  }

  // A peer out of step gives its answer twice over, after an answer to another request, or in part
  // before it dies.
  void misstep(HandPlayedPeer& owner, void (HandPlayedPeer::*give)(const Bytes&), const Bytes& reply,
               const Bytes& for_another_request) {
    switch (below(3)) {
      case 0:
        doing += ", answered twice";
        (owner.*give)(Build().add(reply).add(reply));
        break;
      case 1:
        doing += ", answered another request first";
        (owner.*give)(for_another_request);
        (owner.*give)(reply);
        break;
      default:
        doing += ", died in mid-reply";
        (owner.*give)({reply.begin(), reply.begin() + below(static_cast<unsigned>(reply.size()))});
        owner.kill();
        break;
    }
  }

  // A peer offers text, and answers the fetch out of step. It answers on its own connection to us, as
  // a peer does.
  void peer_out_of_step() {
    const Bytes data = text("a peer's " + std::to_string(random_()));
    HandPlayedPeer owner(false);
    client_.settle();
    owner.connect_to(GetCurrentProcessId());
    require(owner.request(place(CF_TEXT)) == frame(kPlaceReply), "a peer's offer was not taken");
    client_.settle();
    remote_.send(packet::render(CF_TEXT));
    require(owner.receive() == fetch(CF_TEXT), "a peer was not asked for its data");
    misstep(owner, &HandPlayedPeer::send, fetch_reply(CF_TEXT, 0, data),
            fetch_reply(CF_DIB, 0, text("another format's")));
    expect_or_failure(data, remote_.await_reply(CF_TEXT));
  }

  // A peer offers a file, lets our session open it, and answers its read out of step, the wrong one for
  // another stream.
  void peer_stream_out_of_step() {
    const Bytes contents{1, 2, 3, 4};
    HandPlayedPeer owner(false);
    client_.settle();
    owner.connect_to(GetCurrentProcessId());
    require(owner.request(place(registered("FileGroupDescriptorW"))) == frame(kPlaceReply),
            "a peer's offer was not taken");
    client_.settle();
    auto listed = std::async(std::launch::async, [&] { return client_.files.descriptor(); });
    const Bytes asked = owner.receive();
    owner.answer(frame(kGetDataReply, Build().u32(0).u32(seq_of(asked)).u64(0).u32(0).u32(TYMED_HGLOBAL),
                       descriptor_of({{L"f", contents.size()}})));
    require(listed.get().result == S_OK, "a peer's descriptor did not arrive");
    auto opened = std::async(std::launch::async, [&] { return client_.files.open(0); });
    const Bytes open = owner.receive();
    owner.answer(frame(kOpenReply, Build().u32(0).u32(seq_of(open)).u32(0).u64(1)));
    const Bytes rewind = owner.receive();
    owner.answer(frame(kSeekReply, Build().u32(0).u32(seq_of(rewind)).u64(sid_of(rewind)).u64(0)));
    const Number stream = opened.get();
    require(stream.result == S_OK, "a peer's file did not open");

    StreamLibrary& library = client_.files.library;
    auto reading = std::async(std::launch::async, [&] { return library.ask_read(stream.value, 4); });
    const Bytes read = owner.receive();
    misstep(owner, &HandPlayedPeer::answer, read_reply(seq_of(read), sid_of(read), contents),
            read_reply(seq_of(read), sid_of(read) + 1, {9, 9, 9, 9}));
    expect_or_failure(contents, reading.get());
    // A peer that lives on and never answers would hold the close, as it would any request.
    owner.kill();
    library.ask_close(stream.value);
  }

  // A peer opens streams of our session's files and ends without closing them: they are given back, and
  // the files can still be read.
  void peer_ends_with_streams_open() {
    if (scope_ != kPipeScope) return remote_files();
    std::optional<HandPlayedPeer> greedy(std::in_place, false);
    client_.files.offer(tree());
    auto announced = std::async(std::launch::async, [&] { remote_.copy({{CF_TEXT, text("files")}}); });
    require(field<std::uint32_t>(greedy->receive(), 4) == kPlace, "a peer was not told of a copy");
    greedy->answer(frame(kPlaceReply));
    announced.get();
    client_.settle();
    greedy->connect_to(GetCurrentProcessId());
    const int streams = 1 + static_cast<int>(below(16));
    const int closed = client_.files.counts().closed;
    for (int stream = 0; stream < streams; ++stream)
      require(res_of(greedy->request(open_stream())) == 0, "a peer could not open a stream");
    greedy.reset();
    eventually("the streams of a peer that ended to be closed",
               [&] { return client_.files.counts().closed == closed + streams; });
    remote_files();
  }

  // A peer without our signature runs from a file that the signed client has taken the place of since.
  // It is told of nothing, and nothing that it says is heard.
  void swapped_peer() {
    if (scope_ != kPipeScope) return remote_to_others();
    const MovableProgram program(kUnsignedClient);
    HandPlayedPeer impostor(false, program.path().c_str());
    program.replace_with(kSignedClient);
    remote_to_others();
    require(!impostor.was_called(), "a peer whose image was swapped was told of a copy");
    impostor.connect_to(GetCurrentProcessId());
    require(impostor.request(place(CF_SYLK)).empty(), "a peer whose image was swapped was heard");
  }

  // The host runs the driver's requests on its own thread and closes the driver there, while a thread of
  // the driver waits in a request for the desktop's copy. The close gives up in time and leaves the
  // driver as it was, and the copy arrives once the host runs the request.
  void close_while_poll_waits() {
    const Bytes data = text("copied while a close waited " + std::to_string(random_()));
    const std::chrono::milliseconds patience =
        legacy_ ? Host::kLegacyClosePatience : Host::kCurrentClosePatience;
    const Host::TimedClose closed = client_.host.close_while_poll_is_requested(
        [&] {
          watching_copies_ = false;
          application_->copy({{CF_TEXT, data}});
          watching_copies_ = true;
        },
        patience + kLateClose);
    require(closed.status == Host::kCloseRefused, "a close went through while a poll was requested");
    require(closed.took >= patience - kEarlyClose, "a close gave up before its time");
    require(remote_.paste(CF_TEXT) == data, "the copy made while a close waited did not arrive");
  }

  // A process without our signature serves the WYN pipe name of a regular peer.
  void squat_wyn_name() {
    Child squatter(kUnsignedClient);
    squatter.call<&PipePeer::serve>(pipe_name_of(peer_->process_id(), true));
    remote_to_others();
    peer_to_remote();
  }

  // A process takes our own pipe name while the driver is closed, and lets it go after the driver opened.
  void squat_own_name() {
    ++closes_;
    client_.close();
    {
      Child squatter(kUnsignedClient);
      squatter.call<&PipePeer::serve>(pipe_name_of(GetCurrentProcessId(), false));
      open_sessions();
    }
    // The driver looks again when the session registers its formats.
    remote_.register_formats();
  }

  // The recording agent's pipe takes connections and never reads them.
  void silent_agent() {
    const Agent agent(Agent::Mode::Silent);
    local_files();
    if (!may_close_ || below(2)) return;
    ++closes_;
    client_.close();
    open_sessions();
  }

  void kill_while_pasting(Child& victim) {
    const Bytes data = block();
    auto pasted = begin_paste_of(data);
    killing_ = true;
    victim.kill();
    remote_.send(packet::render_reply(kHostCustom, data));
    expect_or_failure(data, pasted.get());
    killing_ = false;
  }

  void kill_application() {
    if (scope_ == kDesktopScope && below(2)) {
      kill_while_pasting(*application_);
    } else {
      const Bytes contents = block();
      application_->copy_virtual_files({{L"a", contents}});
      const std::uint64_t stream = begin_reading(contents);
      application_->kill();
      finish_reading(stream, contents);
    }
    application_.emplace();
    watch_copies();
  }

  void kill_peer() {
    if (scope_ == kPipeScope && below(2)) {
      kill_while_pasting(*peer_);
    } else {
      const Bytes contents = block();
      peer_->copy_files({{L"a", contents}});
      const std::uint64_t stream = begin_reading(contents);
      peer_->kill();
      finish_reading(stream, contents);
    }
    peer_.emplace(sharing_options(scope_));
    peer_->call<&Client::mend_wine_format_enumerators>();
    ++peer_lives_;
  }

  void close_during_transfer() {
    ++closes_;
    const Bytes data = block();
    if (below(2)) {
      auto pasted = begin_paste_of(data);
      const Bytes reply = packet::render_reply(kHostCustom, data);
      remote_.send(ByteSpan(reply).first(reply.size() - 1));
      client_.close();
      expect_or_failure(data, pasted.get());
    } else {
      application_->copy_virtual_files({{L"a", data}});
      const std::uint64_t stream = begin_reading(data);
      auto reading = std::async(std::launch::async, [&] { finish_reading(stream, data); });
      client_.close();
      reading.get();
    }
    open_sessions();
  }

  const bool legacy_;
  const int operations_;
  std::mt19937 random_;
  RemoteSession::Cuts cuts_;
  int scope_ = kDesktopScope;
  int closes_ = 0;
  int peer_lives_ = 0;
  bool may_close_ = false;
  bool polls_on_hosts_thread_ = false;
  bool largest_only_ = false;
  bool watching_copies_ = true;
  std::atomic<bool> killing_{false};
  std::optional<Application> application_{std::in_place};
  std::optional<Application> holder_{std::in_place};
  std::optional<OtherClient> peer_;
  Client client_;
  RemoteSession& remote_ = client_.remote;
};

// A hang must end the run too, with a word on where it was.
class Watchdog {
 public:
  void note(const std::string& progress) {
    state_.change([&](std::string& text) { text = progress; });
  }

 private:
  void watch(const std::stop_token& stop) {
    const std::stop_callback wake(stop, [this] { note("ended"); });
    while (!stop.stop_requested()) {
      const std::string before = state_.read([](const std::string& text) { return text; });
      if (state_.wait_for(3 * kDeadline,
                          [&](const std::string& text) { return text != before || stop.stop_requested(); }))
        continue;
      std::fprintf(stderr, "stress: hung in %s\n", before.c_str());
      TerminateProcess(GetCurrentProcess(), 1);
    }
  }

  Watched<std::string> state_;
  std::jthread thread_{[this](const std::stop_token& stop) { watch(stop); }};
};

struct Sampled {
  int operations;
  Usages usage;
};

// What Wine keeps of the COM calls between processes and apartments that ended, as programs without the
// driver show: of an apartment that ended after another process had called it, a pipe, an event and 420
// bytes of heap; of a call that was under way when its server ended, a pipe, two events and 1,144 bytes.
std::ptrdiff_t handles_besides_com_calls(const Usage& usage) {
  return usage.handles - 2 * usage.com_call_pipes - 3 * usage.pipes_without_server;
}
std::ptrdiff_t heap_besides_com_calls(const Usage& usage) {
  return usage.heap - 420 * usage.com_call_pipes - 1144 * usage.pipes_without_server;
}

using Value = std::ptrdiff_t (*)(const Usages&);
using Group = int (*)(const Usages&);

// The growth per operation that the samples of each group share: the slope of least-squares lines through
// each group's samples, one slope for them all, each line at a height of its own. So what sets one group
// apart from another as a whole, such as how the sessions were opened, is not taken for growth. A group of
// fewer than three samples says too little of a slope, and counts for nothing.
// Empty when no group has enough samples.
std::optional<double> slope_of(const std::vector<Sampled>& samples, Value value, Group group) {
  constexpr int kFewest = 3;
  std::map<int, std::pair<double, double>> sums;  // Of operations and values.
  std::map<int, int> counts;
  for (const Sampled& sample : samples) {
    auto& [x, y] = sums[group(sample.usage)];
    x += sample.operations;
    y += static_cast<double>(value(sample.usage));
    ++counts[group(sample.usage)];
  }
  double covariance = 0;
  double variance = 0;
  for (const Sampled& sample : samples) {
    const int in = group(sample.usage);
    if (counts[in] < kFewest) continue;
    const double x = sample.operations - sums[in].first / counts[in];
    covariance += x * (static_cast<double>(value(sample.usage)) - sums[in].second / counts[in]);
    variance += x * x;
  }
  return variance > 0 ? std::optional(covariance / variance) : std::nullopt;
}

void run(bool legacy, int operations, unsigned seed) {
  // What may come and go with the moment over the judged stretch: the event log's memory of texts, COM's
  // cached connections. Every user and GDI object that the driver makes for a step is gone once it is over.
  constexpr Usage kSlack{.handles = 16, .heap = 128 << 10, .gui_objects = 1};
  constexpr int kSamples = 24;
  constexpr int kProgressEvery = 500;

  enter_private_desktop();
  use_private_registry();
  Watchdog watchdog;
  Day day(legacy, operations, seed);

  int count = 0;
  const auto operate_until = [&](int end) {
    while (count < end) {
      const std::string where = "operation " + std::to_string(++count) + " of seed " + std::to_string(seed);
      try {
        day.operate(count, [&](const char* step) { watchdog.note(where + " (" + step + ")"); });
      } catch (const std::exception& exception) {
        std::fprintf(stderr, "stress: %s (%s): %s\n", where.c_str(), day.doing.c_str(), exception.what());
        TerminateProcess(GetCurrentProcess(), 1);
      }
      if (count % kProgressEvery == 0) std::printf("%6d operations\n", count), std::fflush(stdout);
    }
    watchdog.note("taking the usage after operation " + std::to_string(count));
    const Usages usage = day.usage();
    std::printf(
        "after %6d operations: %4td + %4td handles, of which %td + %td pipes of COM calls and %td + %td "
        "pipes "
        "without a server, %6td + %6td KiB of heap, %td + %td user and GDI objects (ours + the peer's); "
        "sessions of kind %d, peer %d\n",
        count, usage.ours.handles, usage.peers.handles, usage.ours.com_call_pipes, usage.peers.com_call_pipes,
        usage.ours.pipes_without_server, usage.peers.pipes_without_server, usage.ours.heap >> 10,
        usage.peers.heap >> 10, usage.ours.gui_objects, usage.peers.gui_objects, usage.sessions,
        usage.peer_life);
    std::fflush(stdout);
    return usage;
  };

  // Growth is judged as the slope of a line through samples taken at even steps, over the whole run but
  // for its first stretch, in which caches fill and each step is taken once.
  const int first = std::max(operations / 8, 40);
  std::vector<Sampled> samples;
  for (int sample = 0; sample < kSamples; ++sample) {
    const int end = first + (operations - first) * sample / (kSamples - 1);
    samples.push_back({end, operate_until(end)});
  }
  for (const auto& [name, times] : day.done) std::printf("%6d  %s\n", times, name.c_str());

  bool level = true;
  const double stretch = operations - first;
  const auto judge = [&](const char* what, Value value, Group group, std::ptrdiff_t slack) {
    const std::optional<double> slope = slope_of(samples, value, group);
    if (!slope)
      return static_cast<void>(
          std::printf("%s: not judged, as no process lived through three samples\n", what));
    std::printf("%s: %+.4f per operation\n", what, *slope);
    if (*slope * stretch > static_cast<double>(slack)) {
      std::fprintf(stderr, "stress: %s grow by %.4f per operation\n", what, *slope);
      level = false;
    }
  };
  // What Wine keeps of COM calls that a death or a close cut off is shown, and judged apart from.
  const Group ours = [](const Usages& usage) { return usage.sessions; };
  const Group peers = [](const Usages& usage) { return usage.peer_life; };
  std::printf("our pipes of COM calls: %+.4f per operation\n",
              slope_of(
                  samples, [](const Usages& usage) { return usage.ours.com_call_pipes; }, ours)
                  .value_or(0));
  std::printf("our pipes without a server: %+.4f per operation\n",
              slope_of(
                  samples, [](const Usages& usage) { return usage.ours.pipes_without_server; }, ours)
                  .value_or(0));
  judge(
      "our other handles", [](const Usages& usage) { return handles_besides_com_calls(usage.ours); }, ours,
      kSlack.handles);
  judge(
      "the peer's other handles", [](const Usages& usage) { return handles_besides_com_calls(usage.peers); },
      peers, kSlack.handles);
  judge(
      "our other heap bytes", [](const Usages& usage) { return heap_besides_com_calls(usage.ours); }, ours,
      kSlack.heap);
  judge(
      "the peer's other heap bytes", [](const Usages& usage) { return heap_besides_com_calls(usage.peers); },
      peers, kSlack.heap);
  judge(
      "our user and GDI objects", [](const Usages& usage) { return usage.ours.gui_objects; }, ours,
      kSlack.gui_objects);
  judge(
      "the peer's user and GDI objects", [](const Usages& usage) { return usage.peers.gui_objects; }, peers,
      kSlack.gui_objects);
  require(level, "handles, memory or user and GDI objects grow");
  std::printf("the %s driver held\n", legacy ? "legacy" : "current");
}

}  // namespace
}  // namespace standin

int main(int count, char** arguments) {
  try {
    std::vector<std::string> words(arguments + 1, arguments + count);
    const bool legacy = std::erase(words, "--legacy") != 0;
    standin::run(legacy, words.empty() ? 300 : std::stoi(words[0]),
                 words.size() > 1 ? std::stoi(words[1]) : 1);
    return 0;
  } catch (const std::exception& exception) {
    std::fprintf(stderr, "stress: %s\n", exception.what());
    return 1;
  }
}
