/*
 * Plays both sides of a remote clipboard and checks what comes out. Calls such as on_place and
 * on_render act as the host, a mock takes the messages sent back, and a fake local endpoint holds
 * content whose reads a test ends by hand. The mock is strict, so a message without an expectation
 * fails the test and silence is checked too. The fixture registers the file formats first, because
 * the expected offers use their ids.
 */
#include "clip/remote_clipboard.h"

#include "clip/fake_endpoint.h"
#include "clip/host_ids.h"
#include "clip/reentrancy_guard.h"
#include "testing.h"

namespace clip {
namespace {

class Transceiver : public ClipboardMessageTransceiver {
 public:
  // gMock returns false from a bool method unless told otherwise, and a fetch would then learn
  // that its request was not sent.
  Transceiver() { ON_CALL(*this, send_render).WillByDefault(Return(true)); }

  MOCK_METHOD(void, send_place, (const HostFormatList&), (override));
  MOCK_METHOD(bool, send_render, (HostFormatId), (override));
  MOCK_METHOD(void, send_render_reply, (HostFormatId, basics::ByteView), (override));
  MOCK_METHOD(void, send_render_failure, (bool), (override));
  MOCK_METHOD(void, send_register_format_reply, (const HostFormatList&), (override));
  MOCK_METHOD(void, send_place_failure, (bool), (override));
  MOCK_METHOD(void, request_turn, (), (override));
};

class RemoteClipboardTest : public Test {
 protected:
  RemoteClipboardTest() {
    remote->set_format_mapping_enabled(true);
    // This has to be in place before the call below, as the mock is strict. 0xF000 is registered
    // but left out of the reply.
    EXPECT_CALL(host, send_register_format_reply(ElementsAre(0xF001_host, 0xF002_host)));
    remote->on_register_format(
        {{0xF000_host, ""}, {0xF001_host, "FileGroupDescriptorW"}, {0xF002_host, "FileContents"}});
  }

  // Data is noted as no error.
  void fetch(FormatId format) {
    // Both callbacks append to one list, so its length shows a fetch that ended twice or not at
    // all.
    remote->fetch(
        format, [this](FormatId, basics::ByteView) { outcomes.emplace_back(); },
        [this](FormatId, std::error_code error) { outcomes.push_back(error); });
  }

  StrictMock<Transceiver> host;
  std::vector<std::error_code> outcomes;
  int cleared = 0;
  const std::unique_ptr<ClipboardFormatRegistry> registry = create_format_registry_factory()->create();
  std::shared_ptr<FakeEndpoint> local = std::make_shared<FakeEndpoint>(ClipboardType::Local);
  std::shared_ptr<RemoteClipboard> remote =
      RemoteClipboardFactory(*registry).create(host, nullptr, [this](IClipboard&) { ++cleared; });
  const basics::Bytes data{1};
};

TEST_F(RemoteClipboardTest, OffersFilesFirstAndLeavesOutWhatCannotTravel) {
  // The two file ids lead the offer wherever the file formats stood: in the last case they follow
  // CF_TEXT, yet 0xF001 and 0xF002 go out before it. CF_HDROP brings in the same two ids, and is
  // itself kept beside CF_TEXT but not beside CF_DIB.
  const std::pair<FormatList, HostFormatList> cases[] = {
      {{CF_TEXT, CF_ENHMETAFILE, CF_METAFILEPICT, CF_OWNERDISPLAY, 0x200, 0xCFFF},
       host_ids({CF_TEXT, CF_METAFILEPICT})},
      {{CF_TEXT, CF_HDROP}, host_ids({0xF001, 0xF002, CF_TEXT, CF_HDROP})},
      {{CF_HDROP, CF_DIB}, host_ids({0xF001, 0xF002, CF_DIB})},
      {{CF_TEXT, registry->file_contents_id(), registry->file_group_descriptor_id()},
       host_ids({0xF001, 0xF002, CF_TEXT})},
  };
  for (const auto& [formats, offer] : cases) {
    EXPECT_CALL(host, send_place(offer));
    const ContentPtr content = local->own_content(formats);
    EXPECT_FALSE(remote->place(content));
    EXPECT_FALSE(remote->place(content)) << "and it is not sent again";
  }

  remote->set_file_formats_enabled(false);
  EXPECT_EQ(remote->host_format_map().to_desktop(0xF002_host), 0);
  EXPECT_CALL(host, send_place_failure(true));
  // Content of which nothing can travel is reported to the host and leaves no current content,
  // while the two invalid arguments below are refused without a message.
  EXPECT_EQ(remote->place(local->own_content({0x2FF})), std::errc::no_message);
  EXPECT_EQ(remote->content(), nullptr);
  EXPECT_EQ(remote->place(nullptr), std::errc::invalid_argument);
  EXPECT_EQ(remote->place(std::make_shared<FakeEndpoint>(ClipboardType::Remote)->own_content({CF_TEXT})),
            std::errc::invalid_argument);
}

TEST_F(RemoteClipboardTest, EveryFetchEndsExactlyOnce) {
  // Nine fetches are made and seven reach the host: the first comes before any list, and 0xCFFF is
  // not in the list.
  EXPECT_CALL(host, send_render(as_host(CF_TEXT))).Times(7);
  fetch(CF_TEXT);
  remote->on_place(host_ids({CF_TEXT}));
  fetch(0xCFFF);
  EXPECT_THAT(std::exchange(outcomes, {}), ElementsAre(std::errc::no_message, std::errc::invalid_argument));

  fetch(CF_TEXT);
  fetch(CF_TEXT);
  // The second fetch cancelled the first, but both requests had gone out. So two replies come, and
  // together they may give one success.
  remote->on_render_reply({{as_host(CF_TEXT), data}});
  remote->on_render_reply({{as_host(CF_TEXT), data}});
  fetch(CF_TEXT);
  remote->on_render_reply({{as_host(CF_TEXT), {}}});
  fetch(CF_TEXT);
  remote->on_render_reply({{as_host(CF_DIB), data}});
  fetch(CF_TEXT);
  remote->on_render_failure(false);
  EXPECT_THAT(
      std::exchange(outcomes, {}),
      ElementsAre(std::errc::operation_canceled, std::error_code(), std::errc::resource_unavailable_try_again,
                  std::errc::resource_unavailable_try_again, std::errc::no_message));

  fetch(CF_TEXT);
  EXPECT_EQ(remote->cancel(CF_DIB), std::errc::no_such_process);
  EXPECT_FALSE(remote->cancel(CF_TEXT));
  fetch(CF_TEXT);
  // A new list ends the running fetch. 0xF0FF is not among the registered formats, and this list
  // brings the one call of the clearing callback.
  remote->on_place(host_ids({0xF0FF}));
  EXPECT_THAT(outcomes, ElementsAre(std::errc::operation_canceled, std::errc::operation_canceled));
  EXPECT_EQ(cleared, 1);
}

// Unless it answers a fetch that was given up, whose late reply must not end the fetch that came next.
TEST_F(RemoteClipboardTest, ReplyThatMemoryRanOutForEndsItsFetchAtOnce) {
  EXPECT_CALL(host, send_render(as_host(CF_TEXT))).Times(2);
  EXPECT_CALL(host, send_render(as_host(CF_DIB))).Times(2);
  remote->on_place(host_ids({CF_TEXT, CF_DIB}));
  fetch(CF_TEXT);
  EXPECT_FALSE(remote->cancel(CF_TEXT));
  fetch(CF_DIB);
  // This loss belongs to the cancelled fetch, which uses it up, so the fetch of CF_DIB goes on.
  remote->on_render_reply_lost(as_host(CF_TEXT));
  EXPECT_THAT(outcomes, ElementsAre(std::errc::operation_canceled));
  remote->on_render_reply_lost(as_host(CF_DIB));
  fetch(CF_TEXT);
  // A loss without a format ends the running fetch. So does the one for CF_TEXT below, although
  // CF_DIB is being fetched, because no cancelled fetch is left to claim it.
  remote->on_render_reply_lost(std::nullopt);
  fetch(CF_DIB);
  remote->on_render_reply_lost(as_host(CF_TEXT));
  EXPECT_THAT(outcomes, ElementsAre(std::errc::operation_canceled, std::errc::not_enough_memory,
                                    std::errc::not_enough_memory, std::errc::not_enough_memory));
}

// One format is read at a time. Requests that come meanwhile wait their turn, so that the host hears the
// answers in the order it asked, and a request whose content has gone fails.
TEST_F(RemoteClipboardTest, AnswersEachRequestOfTheHostInTurn) {
  // The flag of send_render_failure is false when there is no local content to read. It is true
  // when there is some but the format was not offered, the read failed or the content was
  // replaced.
  InSequence in_order;
  EXPECT_CALL(host, send_render_failure(false));
  remote->on_render(as_host(CF_TEXT));
  EXPECT_CALL(host, send_place);
  remote->place(local->own_content({CF_TEXT}));
  EXPECT_CALL(host, send_render_failure(true));
  remote->on_render(as_host(CF_DIB));

  remote->on_render(as_host(CF_TEXT));
  remote->on_render(as_host(CF_DIB));
  remote->on_render(as_host(CF_TEXT));
  // One read runs and two requests wait. Its end answers CF_TEXT, fails CF_DIB, which was not
  // offered, and starts the second read.
  EXPECT_EQ(local->fetch_count(), 1U);
  EXPECT_CALL(host, send_render_reply(as_host(CF_TEXT), _));
  EXPECT_CALL(host, send_render_failure(true));
  local->await_fetch(0).deliver(data);
  EXPECT_EQ(local->fetch_count(), 2U);
  EXPECT_CALL(host, send_render_reply(as_host(CF_TEXT), _));
  local->await_fetch(1).deliver(data);

  // A read that never ends must not block those of later contents, even with a host copy in between, and
  // its late answer is not taken for theirs. The host's own content needs no answer.
  remote->on_render(as_host(CF_TEXT));
  remote->on_render(as_host(CF_TEXT));
  remote->on_place(host_ids({CF_TEXT}));
  remote->on_render(as_host(CF_TEXT));
  // Set up no earlier, because the four calls above must send nothing. The two failures are for
  // the two requests made while the old content was current.
  EXPECT_CALL(host, send_render_failure(true));
  EXPECT_CALL(host, send_place);
  EXPECT_CALL(host, send_render_failure(true));
  remote->place(local->own_content({CF_TEXT}));
  EXPECT_THAT(local->cancelled, ElementsAre(CF_TEXT));
  local->await_fetch(2).deliver(data);
  remote->on_render(as_host(CF_TEXT));
  EXPECT_CALL(host, send_render_failure(true));
  local->await_fetch(3).fail(std::errc::io_error);

  local.reset();
  EXPECT_CALL(host, send_render_failure(false));
  remote->on_render(as_host(CF_TEXT));
}

// The host's render request is turned away. Its list waits for the host's turn that the end of the other
// operation asks for, and only the newest one waits.
TEST_F(RemoteClipboardTest, HostIsTurnedAwayWhileAnotherOperationRuns) {
  {
    const ClipboardReentrancyGuard other("test");
    remote->on_place(host_ids({CF_TEXT}));
    remote->on_place(host_ids({CF_UNICODETEXT}));
    remote->on_render(as_host(CF_TEXT));
    EXPECT_EQ(remote->content(), nullptr);
    // Expected just before the block ends, so the request has to come from the guard's
    // destruction. Two lists came, yet one turn is asked for.
    EXPECT_CALL(host, request_turn());
  }
  remote->on_turn();
  ASSERT_NE(remote->content(), nullptr);
  EXPECT_THAT(remote->content()->formats, ElementsAre(CF_UNICODETEXT));
  remote->on_turn();
}

}  // namespace
}  // namespace clip
