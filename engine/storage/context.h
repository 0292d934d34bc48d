// Database contexts: a set of container files under one-byte container ids
// and up to 256 member objects listed in an object directory.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/storage/orb_object.h"
#include "engine/storage/packet_container.h"
#include "engine/storage/virtual_file.h"

namespace orb {

struct TFieldDecl;

class TAbstractComplexContext : public TOrbObject {
  ORB_CLASS_DECL(TAbstractComplexContext);

 public:
  // Declares the context's members; runs once the directory is loaded.
  virtual void DefineSchema() = 0;
  static int32_t RootParam() { return 1; }
  virtual TAbstractPacketContainer* OpenContainer(uint8_t id, const std::string& fileName,
                                                  int32_t mode) = 0;
  virtual std::string GetContSignature();
  // Commits the directory, stores its address in the main container and
  // flushes it. Call before destroying a context whose changes must stay.
  virtual void CloseContext();

  // The member with this id; when missing, a class is given and the context
  // is writable, a new member of that class is created in the container.
  TOrbObject* GetObject(const TOrbClass* cls, uint8_t id, uint8_t containerId);
  TOrbObject* Member(uint8_t id) const { return FObjects[id]; }
  TContainerList& Containers() { return *FContainers; }
  TAbstractPacketContainer* MainContainer() const { return FContainer; }

  // Opens the containers, loads the directory and defines the schema.
  void AfterConstruction() override;

 protected:
  TAbstractComplexContext(uint8_t mainContainerId, std::string fileName, int32_t mode);
  ~TAbstractComplexContext() override;
  // Derived contexts open their further containers here, after the main one.
  virtual void OpenFurther() {}

  uint8_t FMainId;
  std::string FFileName;
  int32_t FMode;
  std::unique_ptr<TContainerList> FContainers;
  std::array<TOrbObject*, 256> FObjects{};
};

class TComplexContextA : public TAbstractComplexContext {
  ORB_CLASS_DECL(TComplexContextA);

 public:
  bool IsModified() override;
  void LoadFrom(int32_t address) override;
  void SaveTo(int32_t& address) override;
  void EraseData(int32_t address) override;
  void FreeData() override;

 protected:
  using TAbstractComplexContext::TAbstractComplexContext;
};

// Completes a freshly registered table with its name and record layout; set
// by the tables layer.
using TTableSetup = void (*)(TOrbObject* table, const std::string& name,
                             const TFieldDecl* declaration, int32_t expectedSize);
void SetTableSetup(TTableSetup setup);

class TComplexContextV01 : public TComplexContextA {
  ORB_CLASS_DECL(TComplexContextV01);

 public:
  TOrbObject* RegisterTable(const std::string& name, uint8_t id, const TFieldDecl* declaration,
                            int32_t expectedSize, uint8_t containerId);

 protected:
  using TComplexContextA::TComplexContextA;
  // Class of the tables made by RegisterTable; null means class id 11.
  const TOrbClass* FTableClass = nullptr;
};

class TOneFileContextV01 : public TComplexContextV01 {
  ORB_CLASS_DECL(TOneFileContextV01);

 public:
  TAbstractPacketContainer* OpenContainer(uint8_t id, const std::string& fileName,
                                          int32_t mode) override;

 protected:
  using TComplexContextV01::TComplexContextV01;
};

// Maps document numbers through two member files; kept so that databases
// holding one open.
class TDocIdRecoder : public TOrbObject {
  ORB_CLASS_DECL(TDocIdRecoder);

 public:
  using TOrbObject::TOrbObject;
  bool IsModified() override;
  void LoadFrom(int32_t address) override;
  void SaveTo(int32_t& address) override;
  void EraseData(int32_t address) override;
  void FreeData() override;

  TVirtualFileV02* FirstFile() const { return FFirstFile.get(); }
  TVirtualFileV02* SecondFile() const { return FSecondFile.get(); }
  int32_t Value() const { return FValue; }
  void SetValue(int32_t value);

 private:
  OrbPtr<TVirtualFileV02> FFirstFile;
  OrbPtr<TVirtualFileV02> FSecondFile;
  int32_t FValue = 0;
};

}  // namespace orb
