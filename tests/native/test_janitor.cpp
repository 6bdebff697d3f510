/*
 * Runs jobs through the janitor's queues and checks which thread ran them, in what order, and what
 * becomes of waiting jobs when it stops. A test queues record_job with a job_arg; the thread that
 * runs it appends to the fixture's job_log under the mutex, and the test polls or stops the
 * janitor before reading the vectors. Jobs that wait on a semaphore keep a worker busy while a
 * queue builds up behind it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>
#include <pthread.h>
#include <SDL.h>

#include "host/janitor.h"

namespace {

// A record of jobs run, shared between the test thread and the workers.
struct job_log {
    // Guards the three vectors, which grow together: index i in each describes the same job.
    SDL_mutex *mutex;
    std::vector<int> order;
    std::vector<std::string> thread_names;
    std::vector<SDL_threadID> thread_ids;
};

struct job_arg {
    job_log *log;
    int id;
};

void record_job(void *data)
{
    job_arg *arg = (job_arg *)data;
    char name[32] = {0};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    SDL_LockMutex(arg->log->mutex);
    arg->log->order.push_back(arg->id);
    arg->log->thread_names.push_back(name);
    arg->log->thread_ids.push_back(SDL_ThreadID());
    SDL_UnlockMutex(arg->log->mutex);
}

size_t jobs_done(job_log *log)
{
    SDL_LockMutex(log->mutex);
    size_t n = log->order.size();
    SDL_UnlockMutex(log->mutex);
    return n;
}

bool wait_for_jobs(job_log *log, size_t count)
{
    // Polls about once a millisecond for 2000 rounds, so a job that never runs fails the test
    // after some two seconds instead of hanging it.
    for (int i = 0; i < 2000; i++) {
        if (jobs_done(log) >= count) {
            return true;
        }
        SDL_Delay(1);
    }
    return false;
}

// Holds its worker until the test releases the semaphore.
void blocking_job(void *data)
{
    SDL_SemWait((SDL_sem *)data);
}

}  // namespace

class Janitor : public ::testing::Test {
protected:
    job_log log = {};
    std::vector<job_arg> args;

    void SetUp() override
    {
        log.mutex = SDL_CreateMutex();
        ASSERT_NE(log.mutex, nullptr);
        // Queued jobs hold pointers into args, so the vector must not reallocate while they wait.
        // The largest test here adds 400.
        args.reserve(1000);
    }
    void TearDown() override
    {
        // Stops the workers first, since a job still running would lock the mutex destroyed next.
        // Several tests have already quit by then, so a second call has to be harmless.
        janitor_quit();
        SDL_DestroyMutex(log.mutex);
    }
    job_arg *arg(int id)
    {
        args.push_back({&log, id});
        return &args.back();
    }
};

TEST(JanitorWorkers, CountFollowsLogicalProcessors)
{
    // The table amounts to the processor count less three, held between 1 and 4: 4 gives 1, 6
    // gives 3 and 16 stays at 4.
    struct {
        int cpus, workers;
    } cases[] = {{0, 1}, {1, 1}, {2, 1}, {4, 1}, {5, 2}, {6, 3}, {7, 4}, {8, 4}, {16, 4}};
    for (const auto &c : cases) {
        EXPECT_EQ(janitor_workers_for_cpus(c.cpus), c.workers) << c.cpus << " processors";
    }
}

TEST_F(Janitor, StartsOneWorkerPerSpareProcessorAndStops)
{
    ASSERT_TRUE(janitor_init());
    EXPECT_EQ(janitor_worker_count(), janitor_workers_for_cpus(SDL_GetCPUCount()));
    janitor_quit();
    EXPECT_EQ(janitor_worker_count(), 0);
    EXPECT_FALSE(janitor_queue_job(record_job, arg(1), JANITOR_QUEUE_SHARED, false));
}

TEST_F(Janitor, QueueIdsChooseTheirWorker)
{
    ASSERT_TRUE(janitor_init_workers(3));
    ASSERT_EQ(janitor_worker_count(), 3);
    struct {
        int queue_id;
        const char *thread;
    } cases[] = {{JANITOR_QUEUE_LAST_WORKER, "janitor3"}, {1, "janitor1"}, {2, "janitor2"}, {3, "janitor3"}};
    for (const auto &c : cases) {
        // Each job is awaited before the next is queued, so the last recorded name belongs to this
        // case.
        size_t before = jobs_done(&log);
        ASSERT_TRUE(janitor_queue_job(record_job, arg(c.queue_id), c.queue_id, false));
        ASSERT_TRUE(wait_for_jobs(&log, before + 1));
        EXPECT_EQ(log.thread_names.back(), c.thread) << "queue " << c.queue_id;
    }
    // Unknown ids go to the shared queue, which any worker serves.
    ASSERT_TRUE(janitor_queue_job(record_job, arg(9), 9, false));
    ASSERT_TRUE(janitor_queue_job(record_job, arg(-2), -2, false));
    ASSERT_TRUE(wait_for_jobs(&log, 6));
    // The four cases above filled entries 0 to 3, so these are the two jobs with unknown ids.
    // Which worker took them is open, hence the comparison of the common name prefix.
    EXPECT_EQ(log.thread_names[4].rfind("janitor", 0), 0u);
    EXPECT_EQ(log.thread_names[5].rfind("janitor", 0), 0u);
}

TEST_F(Janitor, FrontJobRunsBeforeWaitingJobs)
{
    ASSERT_TRUE(janitor_init_workers(2));
    SDL_sem *gate = SDL_CreateSemaphore(0);
    // Holds worker 1 while jobs 1, 2 and 3 queue up. If the worker has not taken this job yet, job
    // 3 goes ahead of it too, and the recorded order is still 3, 1, 2.
    ASSERT_TRUE(janitor_queue_job(blocking_job, gate, 1, false));
    ASSERT_TRUE(janitor_queue_job(record_job, arg(1), 1, false));
    ASSERT_TRUE(janitor_queue_job(record_job, arg(2), 1, false));
    ASSERT_TRUE(janitor_queue_job(record_job, arg(3), 1, true));
    SDL_SemPost(gate);
    ASSERT_TRUE(wait_for_jobs(&log, 3));
    EXPECT_EQ(log.order, (std::vector<int>{3, 1, 2}));
    janitor_quit();
    SDL_DestroySemaphore(gate);
}

TEST_F(Janitor, QuitRunsEveryJobQueuedToAWorkerFirst)
{
    ASSERT_TRUE(janitor_init_workers(2));
    SDL_sem *gate = SDL_CreateSemaphore(0);
    ASSERT_TRUE(janitor_queue_job(blocking_job, gate, JANITOR_QUEUE_LAST_WORKER, false));
    for (int i = 0; i < 200; i++) {
        ASSERT_TRUE(janitor_queue_job(record_job, arg(i), JANITOR_QUEUE_LAST_WORKER, false));
    }
    SDL_SemPost(gate);
    janitor_quit();  // returns only after the worker ran everything before its quit job
    ASSERT_EQ(log.order.size(), 200u);
    for (int i = 0; i < 200; i++) {
        EXPECT_EQ(log.order[i], i);
    }
    SDL_DestroySemaphore(gate);
}

namespace {

// -1 means the job has not run, 0 that the queue refused, 1 that it accepted.
std::atomic<int> shared_queue_answer{-1};

void try_shared_queue(void *)
{
    shared_queue_answer = janitor_queue_job(blocking_job, nullptr, JANITOR_QUEUE_SHARED, false) ? 1 : 0;
}

}  // namespace

TEST_F(Janitor, SharedQueueRefusesOnceQuitHasBegun)
{
    EXPECT_FALSE(janitor_queue_job(record_job, arg(1), JANITOR_QUEUE_SHARED, false));  // not started
    ASSERT_TRUE(janitor_init_workers(1));
    // A main-thread job runs inside janitor_quit, after the shared queue started refusing.
    shared_queue_answer = -1;
    // No tick follows, so this job is still waiting when janitor_quit runs it. A result of 0
    // rather than -1 then shows both that it ran and that it was refused.
    ASSERT_TRUE(janitor_queue_job(try_shared_queue, nullptr, JANITOR_QUEUE_MAIN_THREAD, false));
    janitor_quit();
    EXPECT_EQ(shared_queue_answer.load(), 0);
}

TEST_F(Janitor, MainThreadQueueRunsOnlyAtTheMainThreadsTick)
{
    ASSERT_TRUE(janitor_init_workers(1));
    ASSERT_TRUE(janitor_queue_job(record_job, arg(1), JANITOR_QUEUE_MAIN_THREAD, false));
    SDL_Delay(20);
    EXPECT_EQ(jobs_done(&log), 0u);

    // A tick from another thread must leave the main-thread queue alone. Joining the thread makes
    // sure that tick is over before the count is read.
    SDL_Thread *other = SDL_CreateThread([](void *) -> int { janitor_tick(); return 0; }, "other", nullptr);
    SDL_WaitThread(other, nullptr);
    EXPECT_EQ(jobs_done(&log), 0u);

    janitor_tick();
    ASSERT_EQ(jobs_done(&log), 1u);
    EXPECT_EQ(log.thread_ids[0], SDL_ThreadID());
}

TEST_F(Janitor, WithoutWorkersTheMainThreadRunsLastWorkerJobs)
{
    ASSERT_TRUE(janitor_init_workers(0));
    EXPECT_EQ(janitor_worker_count(), 0);
    ASSERT_TRUE(janitor_queue_job(record_job, arg(1), JANITOR_QUEUE_LAST_WORKER, false));
    ASSERT_TRUE(janitor_queue_job(record_job, arg(2), JANITOR_QUEUE_SHARED, false));
    EXPECT_EQ(jobs_done(&log), 0u);
    janitor_tick();
    EXPECT_EQ(log.order, (std::vector<int>{1, 2}));
    EXPECT_EQ(log.thread_ids[0], SDL_ThreadID());

    // Jobs still waiting at quit run there too.
    ASSERT_TRUE(janitor_queue_job(record_job, arg(3), JANITOR_QUEUE_LAST_WORKER, false));
    janitor_quit();
    EXPECT_EQ(log.order, (std::vector<int>{1, 2, 3}));
}

TEST_F(Janitor, JobsFromManyThreadsAllRun)
{
    ASSERT_TRUE(janitor_init_workers(3));
    // Filled before the threads start, because push_back must not run on several threads at once.
    // Feeder t then reads its own hundred, ids t * 100 to t * 100 + 99.
    for (int i = 0; i < 400; i++) {
        args.push_back({&log, i});
    }
    struct feeder {
        job_arg *first;
        int queue_id;
    } feeders[4] = {{&args[0], JANITOR_QUEUE_SHARED}, {&args[100], JANITOR_QUEUE_LAST_WORKER},
                    {&args[200], 1}, {&args[300], JANITOR_QUEUE_SHARED}};
    SDL_Thread *threads[4];
    for (int t = 0; t < 4; t++) {
        threads[t] = SDL_CreateThread(
            [](void *data) -> int {
                feeder *f = (feeder *)data;
                for (int i = 0; i < 100; i++) {
                    if (!janitor_queue_job(record_job, f->first + i, f->queue_id, false)) {
                        return 1;
                    }
                }
                return 0;
            },
            "feeder", &feeders[t]);
        ASSERT_NE(threads[t], nullptr);
    }
    for (SDL_Thread *t : threads) {
        int status = -1;
        SDL_WaitThread(t, &status);
        EXPECT_EQ(status, 0);
    }
    EXPECT_TRUE(wait_for_jobs(&log, 400));
    janitor_quit();
    std::vector<int> sorted = log.order;
    // Workers interleave freely, so the ids are compared sorted: 0 to 399 without gaps or repeats
    // shows that each job ran exactly once.
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(sorted.size(), 400u);
    for (int i = 0; i < 400; i++) {
        EXPECT_EQ(sorted[i], i);
    }
}
