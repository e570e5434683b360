#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "evtx/ByteCursor.h"
#include "evtx/EvtxReader.h"
#include "evtx/OutBuffer.h"

namespace zor {

// Renders the binary XML of records of one chunk as event XML text.
//
// Each template definition is compiled once per chunk into a flat program of
// operations, each an action followed by a run of literal text (tags, names,
// literal values, already escaped). The actions are: write a substitution
// value; guards, present only where a value decides, that leave out an
// element that depends on a NULL value or an attribute whose optional value
// is NULL, or repeat an element once per item of an array value; and
// template instances nested in the template. Rendering a record then copies
// text runs and formats its values, straight into the output buffer, with no
// allocation once the caches are warm. Name and template caches are keyed by
// chunk offset and are forgotten by ResetChunk, so nothing carries over to
// another chunk; the programs' memory is kept for the next chunk.
//
// Hostile input is bounded: nesting of instances and binary XML values (16),
// element depth (256), operations executed and text produced per record, and
// the text compiled for one chunk (16 MB, as a record's text). Any fault
// throws EEvtxError; the caller skips that record.
//
// Borrows the chunk bytes given to ResetChunk; they must stay unchanged until
// the next ResetChunk. Not thread-safe.
class TBinXmlRenderer {
 public:
  explicit TBinXmlRenderer(TEvtxRenderProfile AProfile = TEvtxRenderProfile::erpCurrent);
  ~TBinXmlRenderer();
  TBinXmlRenderer(const TBinXmlRenderer&) = delete;
  TBinXmlRenderer& operator=(const TBinXmlRenderer&) = delete;

  // Starts a new chunk: AChunk points at its ASize bytes (65536 for a whole
  // chunk), whose first byte is at AFileOffset in the file.
  void ResetChunk(const uint8_t* AChunk, size_t ASize, uint64_t AFileOffset);

  // Appends to AOut the XML of the binary XML stream at chunk bytes
  // [ABegin, AEnd) (a record's event body). Throws EEvtxError; AOut may then
  // hold a partial text that the caller discards.
  void Render(size_t ABegin, size_t AEnd, TOutBuffer& AOut);

  void SetProfile(TEvtxRenderProfile AProfile) { FProfile = AProfile; }

 private:
  struct TOp {
    uint8_t Kind;
    uint8_t Flags;
    uint16_t Index;   // substitution, guarded value: value index; element: dependency; attribute: optional value
    uint16_t Other;   // element: the first substitution of its content; guarded value: the value it depends on
    uint32_t Text;    // the text written after the action: offset in TProgram::Text
    uint32_t Length;  //   and length
    uint32_t A;       // element, attribute: index of the op past its end; instance: begin;
                      // guarded value: offset of the text written before the value
    uint32_t B;       // instance: end; guarded value: length of that text
  };
  struct TProgram {
    std::vector<TOp> Ops;
    std::string Text;
    bool Open = false;  // the last op takes more text (false past the end of a guarded part)
    void Clear() {
      Ops.clear();
      Text.clear();
      Open = false;
    }
  };
  struct TValue {
    const uint8_t* Data;
    uint32_t Size;
    uint8_t Type;
  };

  // Compilation (chunk bytes -> program).
  // The template's program; AArrays: with the guards that repeat an element
  // per item of an array value (needed only for instances that have one).
  const TProgram& Template(uint32_t ADefinitionOffset, uint64_t AReferenceOffset, bool AArrays);
  void Compile(TProgram& AProgram, TByteCursor& ACursor, bool AInTemplate, bool AArrays);
  void CompileContent(TProgram& AProgram, TByteCursor& ACursor, bool AInTemplate, int ADepth, int AOwner);
  void CompileElement(TProgram& AProgram, TByteCursor& ACursor, bool AInTemplate, int ADepth);
  void CompileAttribute(TProgram& AProgram, TByteCursor& ACursor, size_t AAttributesEnd);
  bool CompileCommon(TProgram& AProgram, TByteCursor& ACursor, bool AAttribute, int AOwner);
  const std::string& Name(TByteCursor& ACursor);
  struct TInstanceHeader {
    uint32_t Definition;         // chunk offset of the template definition
    const uint8_t* Descriptors;  // Count descriptors of 4 bytes: size, type, 0
    uint32_t Count;
  };
  // Reads a template instance up to its values.
  TInstanceHeader ReadInstanceHeader(TByteCursor& ACursor);
  void SkipInstance(TByteCursor& ACursor);
  // Appends AText to the text of the program's last op, or of a new text op
  // where the last takes no more; throws EEvtxError when the text compiled
  // for this chunk would pass the limit on one record's text.
  void EmitText(TProgram& AProgram, std::string_view AText) const;
  static size_t Push(TProgram& AProgram, TOp AOp);
  // Ends the guarded part that began with the guard at AGuard (the program's
  // ops past it are inside it). A part that is only a value becomes one
  // guarded value when AFuse.
  static void CloseGuard(TProgram& AProgram, size_t AGuard, bool AFuse);
  // Turns the guard at AGuard, which nothing needs, into text.
  static void DropGuard(TProgram& AProgram, size_t AGuard);
  TProgram& NewProgram();

  // Rendering.
  void RenderStream(size_t ABegin, size_t AEnd, int ADepth);
  size_t RenderInstance(size_t ABegin, size_t AEnd, int ADepth);
  void Execute(const TProgram& AProgram, size_t AFrom, size_t ATo, size_t ABase, size_t ACount, int ADepth);
  void Substitute(const TOp& AOp, size_t ABase, int ADepth);
  void RenderValue(const TValue& AValue, bool AAttribute, int ADepth);
  bool IsNull(size_t ABase, size_t ACount, uint16_t AIndex) const;
  // Counts one operation of the record; fails it past the budget of
  // operations or of text.
  void Charge() {
    if (--FBudget == 0 || FOut->Size() > FOutLimit) FailBudget();
  }
  [[noreturn, gnu::cold, gnu::noinline]] void FailBudget() const;
  [[noreturn]] void Fail(uint64_t AChunkOffset, const std::string& AWhat, const std::string& AExpected,
                         const std::string& AFound) const;

  TEvtxRenderProfile FProfile;
  const uint8_t* FChunk = nullptr;
  size_t FChunkSize = 0;
  uint64_t FFileOffset = 0;
  std::unordered_map<uint32_t, std::string> FNames;
  std::unordered_map<uint32_t, std::array<const TProgram*, 2>> FTemplates;  // without, with array guards
  // The programs of this chunk's templates, the first FProgramsUsed in use;
  // the rest keep their memory for the next chunk's.
  std::vector<std::unique_ptr<TProgram>> FPrograms;
  size_t FProgramsUsed = 0;
  std::vector<std::unique_ptr<TProgram>> FScratch;  // programs of non-template streams, one per depth
  size_t FCompiledText = 0;  // text of every program finished in this chunk
  std::vector<TValue> FValues;  // values of the instances being rendered, innermost last
  size_t FValueCount = 0;       // of which in use
  TOutBuffer FTmp;
  TOutBuffer* FOut = nullptr;
  size_t FOutLimit = 0;  // FOut may not grow beyond this size in one record
  uint64_t FBudget = 0;
  size_t FCompiling = 0;  // chunk offset of the stream being compiled
  bool FCompileArrays = false;  // the program being compiled repeats elements per array item
  // The array item rendered in place of one value while its element repeats.
  size_t FArrayIndex = SIZE_MAX;
  TValue FArrayItem{};
};

}  // namespace zor
