import { useState } from 'preact/hooks';
import { team, type Member, type Project, type Task, type TaskStatus } from '../../api/team';
import { Outcome, useAction } from '../../components/action';
import { useLoad } from '../panel/useLoad';
import { TEXT } from './text';

const T = TEXT.projects;
const STATUSES: TaskStatus[] = ['todo', 'doing', 'done'];

function AssigneeSelect({
  value,
  members,
  label,
  onChange,
  disabled,
}: {
  value: string | null;
  members: Member[];
  label: string;
  onChange: (id: string | null) => void;
  disabled?: boolean;
}) {
  return (
    <select
      aria-label={label}
      value={value ?? ''}
      disabled={disabled}
      onChange={(e) => onChange(e.currentTarget.value || null)}
    >
      <option value="">{T.unassigned}</option>
      {members
        .filter((m) => m.status === 'active' || m.user_id === value)
        .map((m) => (
          <option key={m.user_id} value={m.user_id}>
            {m.display_name || m.username}
          </option>
        ))}
    </select>
  );
}

function TaskRow({ task, members, onSaved }: { task: Task; members: Member[]; onSaved: (task: Task) => void }) {
  const action = useAction();
  const change = (body: Parameters<typeof team.updateTask>[1]) =>
    void action.run(async () => onSaved((await team.updateTask(task.id, body)).task));
  return (
    <li class={`task-row status-${task.status}`} data-task={task.title}>
      <span class="task-title">{task.title}</span>
      <select
        aria-label={T.statusOf(task.title)}
        value={task.status}
        disabled={action.busy}
        onChange={(e) => change({ status: e.currentTarget.value as TaskStatus })}
      >
        {STATUSES.map((s) => (
          <option key={s} value={s}>
            {T.statuses[s]}
          </option>
        ))}
      </select>
      <AssigneeSelect
        label={T.assigneeOf(task.title)}
        value={task.assignee_id}
        members={members}
        disabled={action.busy}
        onChange={(assignee_id) => change({ assignee_id })}
      />
      {action.error && (
        <span class="form-error small" role="alert">
          {action.error}
        </span>
      )}
    </li>
  );
}

function AddTask({
  project,
  members,
  onAdded,
}: {
  project: Project;
  members: Member[];
  onAdded: (task: Task) => void;
}) {
  const [title, setTitle] = useState('');
  const [assignee, setAssignee] = useState<string | null>(null);
  const action = useAction();
  const submit = (event: Event) => {
    event.preventDefault();
    void action.run(async () => {
      const answer = await team.addTask({ project_id: project.id, title, description: '', assignee_id: assignee });
      setTitle('');
      setAssignee(null);
      onAdded(answer.task);
    });
  };
  return (
    <form class="task-add" onSubmit={submit} aria-label={`${T.addTask}：${project.name}`}>
      <input
        aria-label={T.taskTitle}
        placeholder={T.taskTitle}
        value={title}
        onInput={(e) => setTitle(e.currentTarget.value)}
      />
      <AssigneeSelect label={T.assignee} value={assignee} members={members} onChange={setAssignee} />
      <button type="submit" class="button small-button" disabled={action.busy}>
        {T.addTask}
      </button>
      <Outcome error={action.error} notice="" />
    </form>
  );
}

export function Projects() {
  const list = useLoad(() => team.projects(), []);
  const people = useLoad(() => team.members(), []);
  const [name, setName] = useState('');
  const [description, setDescription] = useState('');
  const action = useAction();
  const members = people.value ?? [];
  const projects = list.value ?? [];

  const replaceTask = (task: Task, add = false) =>
    list.setValue(
      projects.map((p) =>
        p.id !== task.project_id
          ? p
          : { ...p, tasks: add ? [...p.tasks, task] : p.tasks.map((t) => (t.id === task.id ? task : t)) },
      ),
    );

  const create = (event: Event) => {
    event.preventDefault();
    void action.run(async () => {
      const answer = await team.addProject({ name, description });
      setName('');
      setDescription('');
      list.setValue([...projects, { ...answer.project, tasks: answer.project.tasks ?? [] }]);
    });
  };

  return (
    <div class="team-section" data-testid="team-projects">
      <form class="form card-item team-form" onSubmit={create} aria-label={T.add}>
        <h3 class="section-title">{T.add}</h3>
        <div class="team-fields">
          <label class="field">
            <span>{T.name}</span>
            <input value={name} onInput={(e) => setName(e.currentTarget.value)} />
          </label>
          <label class="field wide">
            <span>{T.description}</span>
            <input value={description} onInput={(e) => setDescription(e.currentTarget.value)} />
          </label>
        </div>
        <Outcome error={action.error} notice={action.notice} />
        <div class="form-actions">
          <button type="submit" class="button primary" disabled={action.busy}>
            {T.add}
          </button>
        </div>
      </form>
      <Outcome error={list.error || people.error} notice="" />
      {list.loading && <p class="muted small">{TEXT.loading}</p>}
      {list.value && projects.length === 0 && <p class="muted">{T.empty}</p>}
      <ul class="plain-list">
        {projects.map((project) => (
          <li key={project.id} class="card-item" data-project={project.name}>
            <h3 class="section-title">{project.name}</h3>
            {project.description && <p class="muted small">{project.description}</p>}
            {project.tasks.length === 0 && <p class="muted small">{T.noTasks}</p>}
            <ul class="task-list">
              {project.tasks.map((task) => (
                <TaskRow key={task.id} task={task} members={members} onSaved={(t) => replaceTask(t)} />
              ))}
            </ul>
            <AddTask project={project} members={members} onAdded={(t) => replaceTask(t, true)} />
          </li>
        ))}
      </ul>
    </div>
  );
}
