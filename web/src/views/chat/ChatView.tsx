import { Fragment } from 'preact';
import { useEffect, useRef } from 'preact/hooks';
import { ApprovalCard } from '../../components/ApprovalCard';
import { CopyButton } from '../../components/CopyButton';
import { Markdown } from '../../components/Markdown';
import { ToolCard } from '../../components/ToolCard';
import {
  answerApproval,
  currentId,
  currentItems,
  currentRun,
  loadingSession,
  newSession,
  sendMessage,
  sessionError,
  sessionList,
  stopRun,
} from '../../state/chat';
import { loadChanges, placeRuns, runChanges } from '../../state/changes';
import { awaitsApproval, turnToRetry, type AttachmentPreview, type Item } from '../../state/transcript';
import { isImage } from './attachments';
import { Composer } from './Composer';
import { ErrorItem } from './ErrorItem';
import { RunChanges } from './RunChanges';
import { runStatus } from './runStatus';
import { SetupNotice } from './SetupNotice';
import { ChatMode } from '../team/ChatMode';
import { TEXT } from './text';
import { useFollow } from './useFollow';

export function ChatView() {
  const id = currentId.value;
  const items = currentItems.value;
  const run = currentRun.value;
  const list = useRef<HTMLDivElement>(null);
  const title = sessionList.value.find((s) => s.id === id)?.title || TEXT.untitled;

  const follow = useFollow(list, items, id, run?.status);

  // A run's changes are stored when it ends: read again on opening a conversation and after each run.
  const running = Boolean(run);
  useEffect(() => {
    if (id && !running) void loadChanges(id);
  }, [id, running]);
  const placed = placeRuns(items, id ? (runChanges.value[id] ?? []) : []);

  const send = async (text: string, attachments: AttachmentPreview[]) => {
    let target = currentId.value;
    if (!target) {
      try {
        target = (await newSession()).id;
      } catch (error) {
        sessionError.value = TEXT.createFailed + (error as Error).message;
        return false;
      }
    }
    void sendMessage(target, text, attachments);
    return true;
  };

  return (
    <section class="chat" aria-label={title}>
      {id && (
        <header class="chat-head">
          <h1 class="chat-title">{title}</h1>
          <ChatMode sessionId={id} title={title} />
        </header>
      )}
      <SetupNotice />
      <div class="messages" ref={list} role="log" aria-live="polite" aria-busy={Boolean(run)} data-testid="messages">
        {!id && (
          <div class="empty">
            <h2>{TEXT.emptyTitle}</h2>
            <p class="muted">{TEXT.emptyLead}</p>
          </div>
        )}
        {loadingSession.value && <p class="muted">{TEXT.loading}</p>}
        {sessionError.value && (
          <p class="form-error" role="alert">
            {sessionError.value}
          </p>
        )}
        {items.map((item, index) => (
          <Fragment key={index}>
            <ItemView
              item={item}
              sessionId={id!}
              onRetry={run ? undefined : retryAt(items, index)}
              waiting={awaitsApproval(items, index)}
            />
            {placed.get(index)?.map((record) => (
              <RunChanges key={record.run_id} sessionId={id!} record={record} />
            ))}
          </Fragment>
        ))}
        {run && (
          <p class="run-status" role="status" data-testid="run-status">
            <span class="spinner" aria-hidden="true" />
            {runStatus(items, run)}
          </p>
        )}
      </div>
      {follow.unseen && (
        <button type="button" class="new-messages" onClick={follow.toEnd} data-testid="new-messages">
          {TEXT.newMessages}
        </button>
      )}
      <Composer
        sessionId={id}
        running={Boolean(run)}
        stopping={Boolean(run?.stopping)}
        onSend={send}
        onStop={() => id && void stopRun(id)}
      />
    </section>
  );
}

// An answered card loses its buttons; the focus goes back to the message field instead of the page body.
function keepFocus(): void {
  const active = document.activeElement;
  if (!active || active === document.body) document.getElementById('composer-input')?.focus();
}

// A failed turn's message sent again, as the user wrote it.
function retryAt(items: Item[], index: number): (() => void) | undefined {
  const item = items[index];
  const id = currentId.value;
  if (item.type !== 'error' || !id) return undefined;
  const message = turnToRetry(items, index);
  if (!message) return undefined;
  return () => void sendMessage(id, message.content, message.attachments ?? []);
}

interface ItemProps {
  item: Item;
  sessionId: string;
  onRetry?: () => void;
  waiting?: boolean;
}

function ItemView({ item, sessionId, onRetry, waiting }: ItemProps) {
  switch (item.type) {
    case 'message':
      return (
        <article class={`message ${item.role}`} data-role={item.role}>
          <div class="avatar" aria-hidden="true">
            {item.role === 'user' ? TEXT.you : 'K'}
          </div>
          <div class="bubble">
            <span class="sr-only">{item.role === 'user' ? TEXT.you : TEXT.assistant}：</span>
            {item.role === 'assistant' ? <Markdown source={item.content} /> : <p class="plain">{item.content}</p>}
            <CopyButton text={item.content} label={TEXT.copyMessage} />
            {item.attachments && item.attachments.length > 0 && (
              <div class="message-attachments">
                {item.attachments.map((a, i) =>
                  isImage(a.mime) ? (
                    <img key={i} src={a.data_url} alt={a.name} />
                  ) : (
                    <span key={i} class="audio-chip">
                      <span class="glyph audio" aria-hidden="true" />
                      {a.name}
                    </span>
                  ),
                )}
              </div>
            )}
          </div>
        </article>
      );
    case 'tool':
      return <ToolCard {...item} waiting={waiting} />;
    case 'approval':
      return (
        <ApprovalCard
          kind={item.kind}
          detail={item.detail}
          highRisk={item.high_risk}
          preview={item.preview}
          state={item.state}
          error={item.error}
          onAnswer={(decision) => void answerApproval(sessionId, item.id, decision).then(keepFocus)}
        />
      );
    case 'error':
      return <ErrorItem text={item.text} onRetry={onRetry} />;
  }
}
