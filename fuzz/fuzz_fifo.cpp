// Sequences of FIFO operations (create, open, write, read, close, delete) on a few named FIFOs
// with small capacities, checked step by step against a plain model of the ring: records are
// dropped oldest first to make room, a reader that fell behind the oldest record starts again
// at the newest position, and a record longer than the reader's buffer is skipped for that
// reader only. Reads never wait (time-out 0), so the run stays single-threaded and exact.
#include "fuzzsupport.h"
#include "transport/fifo.h"

#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

struct ModelFifo
{
    int capacity = 0;
    std::deque<std::vector<uint8_t>> records;
    uint64_t firstSeq = 0;
    uint64_t nextSeq = 0;
    uint64_t used = 0;
    bool alive = true;
};

struct ModelHandle
{
    FifoHandle *real = nullptr;
    std::string name;
    std::shared_ptr<ModelFifo> fifo;
    bool writer = false;
    bool reader = false;
    uint64_t seq = 0;
};

// Reads the input as a stream of small numbers; 0 once it is used up.
class Input
{
public:
    Input(const uint8_t *data, size_t size) : _data(data), _size(size) {}
    bool more() const { return _pos < _size; }
    uint8_t byte() { return _pos < _size ? _data[_pos++] : 0; }

private:
    const uint8_t *_data;
    size_t _size;
    size_t _pos = 0;
};

const char *const kNames[] = {"AllComFiFo", "Fuzz1", "Fuzz2"};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_init_quiet();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in(data, size);
    std::map<std::string, std::shared_ptr<ModelFifo>> fifos;
    std::vector<ModelHandle> handles;
    uint32_t stamp = 0;

    for (int step = 0; in.more() && step < 2000; ++step) {
        const uint8_t op = in.byte() % 6;
        const std::string name = kNames[in.byte() % 3];
        switch (op) {
        case 0: { // create
            const int capacity = 1 + in.byte() * 2;
            const int rc = fifo_create(name.c_str(), capacity, FIFO_CREATE_DEFAULT);
            if (capacity <= FIFO_HEADER_SIZE) {
                FUZZ_CHECK(rc == -1);
            } else {
                FUZZ_CHECK(rc == 0);
                if (!fifos.count(name)) {
                    auto f = std::make_shared<ModelFifo>();
                    f->capacity = capacity;
                    fifos[name] = f;
                }
            }
            break;
        }
        case 1: { // open: writer, reader at the newest or at the oldest record
            const uint8_t kind = in.byte() % 3;
            const int options = kind == 0   ? FIFO_OPEN_WRITER
                                : kind == 1 ? FIFO_OPEN_READER_NEWEST_WAIT
                                            : FIFO_OPEN_READER | FIFO_OPEN_START_OLDEST;
            FifoHandle *h = fifo_open(name.c_str(), options);
            auto it = fifos.find(name);
            FUZZ_CHECK((h != nullptr) == (it != fifos.end()));
            if (!h)
                break;
            ModelHandle m;
            m.real = h;
            m.name = name;
            m.fifo = it->second;
            m.writer = kind == 0;
            m.reader = kind != 0;
            m.seq = kind == 2 ? m.fifo->firstSeq : m.fifo->nextSeq;
            if (handles.size() < 16)
                handles.push_back(m);
            else
                FUZZ_CHECK(fifo_close(h) == 0);
            break;
        }
        case 2: { // write
            if (handles.empty())
                break;
            ModelHandle &h = handles[in.byte() % handles.size()];
            const int length = in.byte() % 64;
            std::vector<uint8_t> record(static_cast<size_t>(length));
            for (int i = 0; i < length; ++i)
                record[size_t(i)] = uint8_t(stamp + uint32_t(i) * 7);
            ++stamp;
            const int rc = fifo_write(h.real, record.data(), length);
            ModelFifo &f = *h.fifo;
            const uint64_t need = uint64_t(length) + FIFO_HEADER_SIZE;
            if (!h.writer || length <= 0 || !f.alive || need > uint64_t(f.capacity)) {
                FUZZ_CHECK(rc == -1);
                break;
            }
            FUZZ_CHECK(rc == length);
            while (uint64_t(f.capacity) - f.used < need) {
                f.used -= f.records.front().size() + FIFO_HEADER_SIZE;
                f.records.pop_front();
                f.firstSeq += 1;
            }
            f.records.push_back(record);
            f.used += need;
            f.nextSeq += 1;
            break;
        }
        case 3: { // read without waiting
            if (handles.empty())
                break;
            ModelHandle &h = handles[in.byte() % handles.size()];
            const int bufferSize = in.byte() % 72;
            std::vector<uint8_t> buffer(80, 0xA5);
            const int rc = fifo_read(h.real, buffer.data(), bufferSize, 0);
            ModelFifo &f = *h.fifo;
            if (!h.reader || bufferSize <= 0 || !f.alive) {
                FUZZ_CHECK(rc == -1);
                break;
            }
            if (h.seq < f.firstSeq) {
                FUZZ_CHECK(rc == 0); // overrun: start again at the newest position
                h.seq = f.nextSeq;
            } else if (h.seq == f.nextSeq) {
                FUZZ_CHECK(rc == 0);
            } else {
                const std::vector<uint8_t> &want = f.records[size_t(h.seq - f.firstSeq)];
                if (want.size() > size_t(bufferSize)) {
                    FUZZ_CHECK(rc == -1);
                } else {
                    FUZZ_CHECK(rc == int(want.size()));
                    FUZZ_CHECK(std::memcmp(buffer.data(), want.data(), want.size()) == 0);
                    // Nothing written past the record.
                    FUZZ_CHECK(buffer[want.size()] == 0xA5);
                }
                h.seq += 1;
            }
            break;
        }
        case 4: { // close
            if (handles.empty())
                break;
            const size_t i = in.byte() % handles.size();
            FUZZ_CHECK(fifo_close(handles[i].real) == 0);
            handles.erase(handles.begin() + long(i));
            break;
        }
        case 5: { // delete
            const int rc = fifo_delete(name.c_str());
            auto it = fifos.find(name);
            FUZZ_CHECK((rc == 0) == (it != fifos.end()));
            if (it != fifos.end()) {
                it->second->alive = false;
                fifos.erase(it);
            }
            break;
        }
        }
    }
    for (ModelHandle &h : handles)
        FUZZ_CHECK(fifo_close(h.real) == 0);
    fifo_delete_all();
    return 0;
}
