// What the session and the peers send is bytes, measured before anything is made of them: never a handle,
// a path or a size taken on their word, and never more than a bound can be made to pile up here.

#include "client/other_process.h"
#include "e2e/session.h"
#include "support/process.h"

namespace standin {
namespace {

constexpr Format kDisplayFormats[] = {CF_DSPBITMAP, CF_DSPMETAFILEPICT, CF_DSPENHMETAFILE};
// Nor is an enhanced metafile promised on the desktop.
constexpr Format kNeverOnTheDesktop[] = {CF_DSPBITMAP, CF_DSPMETAFILEPICT, CF_DSPENHMETAFILE, CF_ENHMETAFILE};

constexpr DWORD kRle8 = 1;
constexpr DWORD kRle4 = 2;

HMETAFILE sample_metafile_handle() {
  const HDC recorder = CreateMetaFileW(nullptr);
  Rectangle(recorder, 1, 2, 30, 40);
  return CloseMetaFile(recorder);
}

// A DIB's header, its colour table and its rows.
Bytes dib_of(ByteSpan header, std::size_t table, std::size_t rows) {
  return Build().add(header).add(noise(table, 2)).add(noise(rows, 3));
}

Bytes v5_header(LONG width, LONG height, WORD bit_count, DWORD compression) {
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = width;
  header.bV5Height = height;
  header.bV5Planes = 1;
  header.bV5BitCount = bit_count;
  header.bV5Compression = compression;
  header.bV5RedMask = 0xFF0000;
  header.bV5GreenMask = 0xFF00;
  header.bV5BlueMask = 0xFF;
  return copy_of(&header, sizeof header);
}

Bytes with_zeros(Bytes bytes, std::size_t count) {
  bytes.resize(bytes.size() + count);
  return bytes;
}

// Their data is a handle, which means something only in the process that made it. The host's thread renders,
// so Windows would read a metafile of the host's into the pasting application, and delete it once the
// clipboard moved on; the desktop's handles would tell the session where things lie here.
TEST_P(EitherDriver, DisplayFormatsCrossInNeitherDirection) {
  connect();
  const HMETAFILE hosts_metafile = sample_metafile_handle();
  const Bytes picture = copy_of(&hosts_metafile, sizeof hosts_metafile);
  const Bytes handle_picture = Build().u32(MM_ANISOTROPIC).u32(300).u32(400).u32(0).add(picture);
  remote.copy({{CF_TEXT, text("beside them")},
               {CF_DSPMETAFILEPICT, handle_picture},
               {CF_DSPBITMAP, picture},
               {CF_DSPENHMETAFILE, picture},
               {CF_ENHMETAFILE, picture}});
  EXPECT_THAT(application.formats(), Contains(CF_TEXT));
  for (const Format format : kNeverOnTheDesktop) {
    EXPECT_THAT(application.formats(), Not(Contains(format))) << format;
    EXPECT_THAT(application.paste_plain(format), Failed()) << format;
  }
  remote.clear();
  host.settle();
  EXPECT_NE(GetMetaFileBitsEx(hosts_metafile, 0, nullptr), 0U) << "the host's metafile is gone";
  DeleteMetaFile(hosts_metafile);

  std::vector<OfferedItem> copied{{CF_TEXT, TYMED_HGLOBAL, -1, text("beside them")}};
  for (const Format format : kDisplayFormats) copied.push_back({format, TYMED_HGLOBAL, -1, handle_picture});
  application.offer(copied);
  EXPECT_THAT(remote.offer(), Contains(CF_TEXT));
  for (const Format format : kDisplayFormats) {
    EXPECT_THAT(remote.offer(), Not(Contains(format))) << format;
    EXPECT_THAT(remote.ask(format), Failed()) << format;
  }
  expect_both_directions_to_work();
}

// A paste may ask the data object itself for any format. One that the session listed but that was never
// promised here is refused without a word to the session, which would otherwise be asked for it.
TEST_P(EitherDriver, FormatsNeverPromisedAreNeverAskedFor) {
  connect();
  application.ask_owner_directly();
  const Bytes handle = Build().u64(0x1234);
  remote.copy({{CF_TEXT, text("promised")},
               {CF_HDROP, drop_list({L"C:\\windows\\win.ini"})},
               {CF_DSPBITMAP, handle},
               {CF_DSPMETAFILEPICT, Build().u32(MM_ANISOTROPIC).u32(300).u32(400).u32(0).add(handle)},
               {CF_DSPENHMETAFILE, handle},
               {CF_ENHMETAFILE, handle}});
  const std::size_t before = remote.render_requests().size();
  for (const Format format : {Format{CF_HDROP}, Format{CF_DSPBITMAP}, Format{CF_DSPMETAFILEPICT},
                              Format{CF_DSPENHMETAFILE}, Format{CF_ENHMETAFILE}})
    EXPECT_THAT(application.paste(format), Failed()) << format;
  EXPECT_THAT(remote.render_requests(), SizeIs(before));
  EXPECT_EQ(application.paste(CF_TEXT), text("promised"));
  EXPECT_THAT(remote.render_requests(), SizeIs(before + 1));
}

// A picture's header says how much memory it takes, and a reply of a few bytes may claim a gigabyte. Rows
// without compression must all come, but few of them can still make a bitmap of many times their size.
TEST_P(EitherDriver, BitmapThatWouldSwellPastItsBoundIsNotMade) {
  connect();
  application.ask_owner_directly();
  const std::pair<const char*, Bytes> swelling[] = {
      {"16000 x 16000, in 1,076 bytes of RLE8", compressed_bitmap(16000, 16000, 8, kRle8)},
      {"8000 x 8000, in RLE4", compressed_bitmap(8000, 8000, 4, kRle4)},
      {"2000 x 2000, in RLE8", compressed_bitmap(2000, 2000, 8, kRle8)},
      {"8192 x 8192, plain rows of 1 bit a pixel",
       dib_of(info_header(8192, 8192, 1), 8, std::size_t{8192} / 8 * 8192)},
  };
  for (const auto& [what, dib] : swelling) {
    remote.copy({{CF_BITMAP, dib}});
    EXPECT_EQ(application.paste(CF_BITMAP).result, legacy() ? DV_E_FORMATETC : DV_E_CLIPFORMAT) << what;
  }
  expect_both_directions_to_work();
}

// An application reads text up to its terminator, and would read on past the end of the block.
TEST_P(EitherDriver, TextWithoutItsTerminatorGetsOne) {
  connect();
  struct Row {
    Format format;
    Bytes sent;
    Bytes pasted;
  };
  const Row rows[] = {
      {CF_TEXT, Bytes{'a', 'b', 'c'}, text("abc")},
      {CF_OEMTEXT, Bytes{'a', 'b', 'c'}, text("abc")},
      {CF_DSPTEXT, Bytes{'a', 'b', 'c'}, text("abc")},
      {CF_UNICODETEXT, cut(text(L"ab"), 4), text(L"ab")},
      {CF_UNICODETEXT, Bytes{'a', 0, 'b'}, Bytes{'a', 0, 'b', 0, 0, 0}},
      // Text that has its terminator is left as it came, whatever follows it.
      {CF_TEXT, Bytes{'a', 0, 'b'}, Bytes{'a', 0, 'b'}},
      {CF_UNICODETEXT, Build().add(text(L"a")).u16('b'), Build().add(text(L"a")).u16('b')},
  };
  for (const Row& row : rows) {
    remote.copy({{row.format, row.sent}});
    EXPECT_EQ(application.paste(row.format), row.pasted) << row.format << " " << PrintToString(row.sent);
  }
}

// A locale is read as a 32-bit number, which fewer bytes do not hold.
TEST_P(EitherDriver, LocaleShorterThanItsNumberIsRefused) {
  connect();
  application.ask_owner_directly();
  remote.copy({{CF_LOCALE, Bytes{9, 4}}});
  EXPECT_THAT(application.paste(CF_LOCALE), Failed());
  remote.copy({{CF_LOCALE, Build().u32(0x409)}});
  EXPECT_EQ(application.paste(CF_LOCALE), Build().u32(0x409));
}

// GDI reads as many colours and rows as the header says. A DIB that holds fewer is completed with zeros,
// which leaves every byte of a well-formed one as it came; one that would need more than a little is refused.
TEST_P(EitherDriver, DibShorterThanItsHeaderSaysIsCompleted) {
  connect();
  application.ask_owner_directly();
  const Bytes whole = dib_of(info_header(10, 10, 24), 0, 320);
  const Bytes coloured = dib_of(patched(info_header(4, 4, 8), 32, 256), 1024, 16);
  const Bytes v5 = dib_of(v5_header(5, 3, 32, BI_BITFIELDS), 12, 60);
  // A profile lies where the header says, behind the rows here.
  constexpr DWORD kEmbedded = 0x4D424544;
  const Bytes profile_header = patched(
      patched(patched(v5_header(5, 3, 32, BI_BITFIELDS), 56, kEmbedded), 112, DWORD{196}), 116, DWORD{8});
  const Bytes profiled = Build().add(dib_of(profile_header, 12, 60)).add(noise(8, 4));
  // A short header with masks has them before its colours.
  const Bytes masked = dib_of(patched(patched(info_header(4, 4, 32), 16, BI_BITFIELDS), 32, 2), 12 + 8, 64);
  struct Row {
    const char* what;
    Format format;
    Bytes sent;
    Bytes pasted;
  };
  const Row completed[] = {
      {"rows missing", CF_DIB, cut(whole, 200), with_zeros(cut(whole, 200), 160)},
      {"colours missing", CF_DIB, cut(coloured, 600), with_zeros(cut(coloured, 600), 1080 - 600)},
      {"a V5 header and half its rows", CF_DIBV5, cut(v5, 166), with_zeros(cut(v5, 166), 30)},
      {"masks, colours and rows, the last row cut", CF_DIB, cut(masked, 120),
       with_zeros(cut(masked, 120), 4)},
      {"a V5 header whose profile is cut", CF_DIBV5, cut(profiled, 200), with_zeros(cut(profiled, 200), 4)},
      {"a whole one with its profile", CF_DIBV5, profiled, profiled},
      {"a whole one", CF_DIB, whole, whole},
      {"a whole one, with more behind its rows", CF_DIBV5, with_zeros(v5, 100), with_zeros(v5, 100)},
  };
  for (const Row& row : completed) {
    remote.copy({{row.format, row.sent}});
    EXPECT_EQ(application.paste(row.format), row.pasted) << row.what;
  }

  const std::pair<const char*, Bytes> refused[] = {
      {"a header cut short", cut(whole, 30)},
      {"16000 x 16000 in a kilobyte", dib_of(info_header(16000, 16000, 24), 0, 1000)},
      {"compressed rows of no told length", patched(compressed_bitmap(4, 4, 8, kRle8), 20, 0)},
  };
  for (const auto& [what, dib] : refused) {
    remote.copy({{CF_DIB, dib}});
    EXPECT_THAT(application.paste(CF_DIB), Failed()) << what;
  }
  expect_both_directions_to_work();
}

// The names go into the desktop's atom table, which every application shares and which never shrinks.
TEST_P(EitherDriver, SessionRegistersOnlySoManyNewNames) {
  constexpr std::size_t kMostNewNames = 1024;
  for (std::size_t name = 0; remote.names.size() < kMostNewNames + 10; ++name)
    remote.names[static_cast<Format>(0xD000 + name)] = "Name " + std::to_string(name);
  connect();
  const auto taken = [&] {
    const Bytes reply = remote.packets(packet::kRegisterReply).back();
    std::vector<Format> ids;
    for (std::size_t at = 4; field<Format>(reply, at) != 0; at += 6) ids.push_back(field<Format>(reply, at));
    return ids;
  };
  ASSERT_THAT(taken(), SizeIs(kMostNewNames));
  EXPECT_EQ(taken().back(), 0xD000 + kMostNewNames - 1);
  remote.register_formats();
  EXPECT_THAT(taken(), SizeIs(kMostNewNames)) << "the same names again are no new ones";

  remote.copy({{0xD000, {1}}, {kHostCustom, {2}}});
  EXPECT_THAT(application.formats(), Contains(registered("Name 0")));
  EXPECT_THAT(application.formats(), Not(Contains(registered(kCustomName))));
}

// The host writes nothing for a while, and the desktop copies again and again meanwhile.
TEST_P(EitherDriver, OfferNotYetSentGivesWayToTheNext) {
  connect();
  host.refuse_writes(true);
  for (int copy = 0; copy < 5; ++copy) {
    without_offer([&] { application.copy_plain({{CF_TEXT, text("copy " + std::to_string(copy))}}); });
    host.settle();
  }
  remote.forget_packets();
  host.refuse_writes(false);
  host.settle();
  EXPECT_THAT(remote.packets(packet::kPlace), SizeIs(1));
  EXPECT_EQ(remote.paste(CF_TEXT), text("copy 4"));
}

// Nor does the queue grow while the session asks and asks. What finds no room in it fails at once.
TEST_P(EitherDriver, QueueToTheHostHoldsOnlySoMuch) {
  constexpr std::size_t kMostQueued = 32;
  connect();
  application.copy_plain({{CF_TEXT, text("asked for")}});
  host.settle();
  remote.forget_packets();
  host.refuse_writes(true);
  for (std::size_t request = 0; request < kMostQueued + 8; ++request) {
    remote.send(packet::render(CF_TEXT));
    host.settle();
  }
  remote.copy({{CF_UNICODETEXT, text(L"from there")}});
  application.ask_owner_directly();
  EXPECT_LT(time_of([&] { EXPECT_THAT(application.paste(CF_UNICODETEXT), Failed()); }), 2s);
  host.refuse_writes(false);
  host.settle();
  EXPECT_THAT(remote.packets(packet::kRenderReply), SizeIs(kMostQueued));
  EXPECT_THAT(remote.render_requests(), IsEmpty());
  remote.forget_packets();
  expect_both_directions_to_work();
}

// Nobody waits for it, and the bitmap that it would make could be that of a copy replaced since.
TEST_F(LegacyDriver, ReplyThatNobodyWaitsForIsNotDecoded) {
  connect();
  static std::atomic<int> made{0};
  redirect_import(
      host.driver(), "CreateDIBitmap",
      +[](HDC context, const BITMAPINFOHEADER* header, DWORD init, const void* bits, const BITMAPINFO* info,
          UINT usage) {
        ++made;
        return CreateDIBitmap(context, header, init, bits, info, usage);
      });
  const Bytes dib = packed_dib(sample_picture(8, 8));
  remote.copy({{CF_BITMAP, dib}});
  remote.send(packet::render_reply(CF_BITMAP, dib));
  host.settle();
  EXPECT_EQ(made, 0);
  EXPECT_EQ(application.paste(CF_BITMAP), dib);
  EXPECT_EQ(made, 1);
}

Bytes descriptor_request() {
  return frame(kGetData,
               Build().u32(0).u64(0).u32(StreamLibrary::kDescriptorKind).u32(0).u32(~0U).u32(TYMED_HGLOBAL));
}
Bytes descriptor_reply(std::uint32_t seq, const Bytes& descriptor) {
  return frame(kGetDataReply, Build().u32(0).u32(seq).u64(0).u32(0).u32(TYMED_HGLOBAL), descriptor);
}
HRESULT hr_of_descriptor_reply(const Bytes& reply) { return field<HRESULT>(reply, 24); }
constexpr int kFetchRefused = static_cast<int>(std::errc::invalid_argument);

const Bytes kUnsafeNames[] = {descriptor_of({{L"fine"}, {L"..\\..\\Startup\\evil.cmd"}}),
                              descriptor_of({{L"C:\\x"}})};

// A peer's file names go to our session, which would save them wherever they lead.
TEST_F(CurrentDriver, PeersFileNamesPassTheRuleThatTheSessionsDo) {
  client.connect(options = sharing_options(1));
  HandPlayedPeer owner(false);
  host.settle();
  owner.connect_to(GetCurrentProcessId());
  ASSERT_EQ(owner.request(place(registered("FileGroupDescriptorW"))), frame(kPlaceReply));
  const auto listed_with = [&](const Bytes& descriptor) {
    auto listed = std::async(std::launch::async, [&] { return files.descriptor(); });
    owner.answer(descriptor_reply(seq_of(owner.receive()), descriptor));
    return listed.get();
  };
  for (const Bytes& unsafe : kUnsafeNames) EXPECT_THAT(listed_with(unsafe), Failed());

  const Outcome clamped = listed_with(patched(descriptor_of({{L"only"}}), 0, 1000));
  ASSERT_EQ(clamped.result, S_OK);
  ASSERT_EQ(field<std::uint32_t>(clamped.data, 0), 1U) << "only the records that are there";
  EXPECT_EQ(files.open(1).result, E_INVALIDARG);

  // Or fetched as the data of the format, when the session asks for it so.
  remote.send(packet::render(kHostDescriptor));
  EXPECT_EQ(owner.receive(), fetch(registered("FileGroupDescriptorW")));
  owner.send(fetch_reply(registered("FileGroupDescriptorW"), 0, kUnsafeNames[0]));
  EXPECT_THAT(remote.await_reply(kHostDescriptor), Failed());
}

// And our session's go to a peer, which would save them in turn.
TEST_F(CurrentDriver, SessionsFileNamesReachAPeerOnlyIfSafe) {
  client.connect(options = sharing_options(1));
  HandPlayedPeer peer(false);
  auto copied = std::async(std::launch::async, [&] { remote.copy({{kHostDescriptor, kUnsafeNames[0]}}); });
  EXPECT_EQ(field<std::uint32_t>(peer.receive(), 4), kPlace);
  peer.answer(frame(kPlaceReply));
  copied.get();
  peer.connect_to(GetCurrentProcessId());
  for (const Bytes& unsafe : kUnsafeNames) {
    files.offer(unsafe, {});
    EXPECT_TRUE(FAILED(hr_of_descriptor_reply(peer.request(descriptor_request()))));
  }
  files.offer(patched(descriptor_of({{L"only"}}), 0, 1000), {});
  const Bytes reply = peer.request(descriptor_request());
  ASSERT_EQ(hr_of_descriptor_reply(reply), S_OK);
  EXPECT_EQ(field<std::uint32_t>(reply, 40), 1U);

  peer.send(fetch(registered("FileGroupDescriptorW")));
  EXPECT_EQ(peer.receive(), fetch_reply(registered("FileGroupDescriptorW"), kFetchRefused));
}

}  // namespace
}  // namespace standin
