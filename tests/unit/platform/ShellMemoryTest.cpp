// Variants, safe arrays, the shell's allocator and the drives folder's item-ID list.
#include "CaseNames.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// A COM object that counts its releases, to see what a variant or array lets go of.
struct CountedObject : IUnknown {
    // Starts with the creator's own reference, which the tests hand over to a variant or an array;
    // 0 afterwards means it was released exactly once, and a double release would show as -1.
    int refs = 1;
    HRESULT QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ULONG(++refs); }
    // Nothing is deleted at 0, because the objects live on the stack and the tests read refs
    // afterwards.
    ULONG Release() override { return ULONG(--refs); }
};

TEST(ShellItemIdList, DrivesFolderIsOneItemThenTheEnd) {
    LPITEMIDLIST pidl = nullptr;
    ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_DRIVES, &pidl), S_OK);
    ASSERT_NE(pidl, nullptr);
    const BYTE* bytes = reinterpret_cast<const BYTE*>(pidl);
    // An item starts with its size as two bytes, low byte first, and that size includes the two
    // bytes themselves.
    USHORT first = USHORT(bytes[0] | bytes[1] << 8);
    EXPECT_EQ(first, 20);
    EXPECT_EQ(bytes[2], 0x1F);
    // The next item would begin at offset 20; a size of zero there ends the list.
    EXPECT_EQ(bytes[first], 0);
    EXPECT_EQ(bytes[first + 1], 0);
    LPMALLOC malloc = nullptr;
    ASSERT_EQ(SHGetMalloc(&malloc), S_OK);
    EXPECT_EQ(malloc->DidAlloc(pidl), 1);
    // The 20-byte item and the two-byte end mark.
    EXPECT_EQ(malloc->GetSize(pidl), SIZE_T(22));
    // The list belongs to the caller and is freed through the shell's allocator, which recognised
    // it as its own above.
    malloc->Free(pidl);
    malloc->Release();
}

struct FolderIdCase {
    const char* name;
    int id;
};
const FolderIdCase kOtherFolders[] = {
    {"desktop", 0x0000}, {"programs", 0x0002}, {"appdata", 0x001A}, {"network", 0x0012}, {"negative", -1}};

class OtherSpecialFolder : public ::testing::TestWithParam<FolderIdCase> {};

TEST_P(OtherSpecialFolder, FailsWithNullList) {
    // A non-null start shows that the failing call clears the pointer.
    LPITEMIDLIST pidl = reinterpret_cast<LPITEMIDLIST>(1);
    EXPECT_TRUE(FAILED(SHGetSpecialFolderLocation(nullptr, GetParam().id, &pidl)));
    EXPECT_EQ(pidl, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Ids, OtherSpecialFolder, ::testing::ValuesIn(kOtherFolders),
                         [](const ::testing::TestParamInfo<FolderIdCase>& info) {
                             return qmtest::caseName(info.param.name);
                         });

TEST(ShellMalloc, ForeignAndNullPointersAreNotItsOwn) {
    LPMALLOC malloc = nullptr;
    ASSERT_EQ(SHGetMalloc(&malloc), S_OK);
    EXPECT_EQ(SHGetMalloc(nullptr), E_INVALIDARG);
    void* block = malloc->Alloc(10);
    ASSERT_NE(block, nullptr);
    // Realloc may move the block, so the old pointer must not be used after this.
    block = malloc->Realloc(block, 100);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(malloc->GetSize(block), SIZE_T(100));
    EXPECT_EQ(malloc->DidAlloc(nullptr), -1);
    malloc->Free(block);
    malloc->Free(nullptr);
    malloc->Release();
}

TEST(SafeArray, ByteArrayIsZeroedLockedAndDestroyed) {
    SAFEARRAYBOUND bound{22, 0};
    SAFEARRAY* psa = SafeArrayCreate(VT_UI1, 1, &bound);
    ASSERT_NE(psa, nullptr);
    EXPECT_EQ(psa->cDims, 1);
    EXPECT_EQ(psa->cbElements, 1u);
    EXPECT_EQ(psa->rgsabound[0].cElements, 22u);
    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(psa, &data), S_OK);
    // Access hands out the array's own storage, not a copy, and holds a lock until the matching
    // unaccess.
    EXPECT_EQ(data, psa->pvData);
    const BYTE zero[22] = {};
    EXPECT_EQ(std::memcmp(data, zero, 22), 0);
    // Locked arrays are not destroyed.
    EXPECT_EQ(SafeArrayDestroy(psa), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayUnaccessData(psa), S_OK);
    // One lock was taken and one given back, so a second unlock has nothing to undo and fails.
    EXPECT_EQ(SafeArrayUnaccessData(psa), E_UNEXPECTED);
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

TEST(SafeArray, RefusedShapes) {
    SAFEARRAYBOUND bound{4, 0};
    EXPECT_EQ(SafeArrayCreate(VT_UI1, 0, &bound), nullptr);
    EXPECT_EQ(SafeArrayCreate(VT_UI1, 1, nullptr), nullptr);
    EXPECT_EQ(SafeArrayCreate(VARTYPE(99), 1, &bound), nullptr);
    // 0x10000 times 0x10000 is 2 to the power 32, which wraps to 0 in 32 bits; an unchecked
    // product would look like an empty array.
    SAFEARRAYBOUND huge[2] = {{0x10000, 0}, {0x10000, 0}}; // 4 GiB of bytes
    EXPECT_EQ(SafeArrayCreate(VT_UI1, 2, huge), nullptr);
    EXPECT_EQ(SafeArrayAccessData(nullptr, nullptr), E_INVALIDARG);
}

TEST(Variant, ClearLetsGoOfWhatItHolds) {
    VARIANT v;
    // Filling with junk first proves that VariantInit sets the type whatever was there before.
    std::memset(&v, 0x5A, sizeof v);
    VariantInit(&v);
    EXPECT_EQ(v.vt, VT_EMPTY);
    EXPECT_EQ(VariantClear(&v), S_OK);

    CountedObject object;
    v.vt = VT_UNKNOWN;
    // Storing the pointer directly adds no reference, so the variant takes over the one the object
    // started with.
    v.punkVal = &object;
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(object.refs, 0);
    EXPECT_EQ(v.vt, VT_EMPTY);

    // An array of objects releases each element when the variant holding it is cleared.
    CountedObject a, b;
    SAFEARRAYBOUND bound{2, 0};
    v.vt = VT_ARRAY | VT_UNKNOWN;
    v.parray = SafeArrayCreate(VT_UNKNOWN, 1, &bound);
    ASSERT_NE(v.parray, nullptr);
    // Writing straight into the storage also skips AddRef; each element now owns its object's
    // single reference.
    static_cast<IUnknown**>(v.parray->pvData)[0] = &a;
    static_cast<IUnknown**>(v.parray->pvData)[1] = &b;
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(a.refs, 0);
    EXPECT_EQ(b.refs, 0);

    v.vt = VARTYPE(99);
    EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE);
    // An unknown type is refused and left in place, not reset to VT_EMPTY.
    EXPECT_EQ(v.vt, VARTYPE(99));
    EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
}

} // namespace
