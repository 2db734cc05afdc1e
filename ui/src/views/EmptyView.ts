import { defineComponent } from 'vue';

/** What a path the app does not know shows: nothing. */
export default defineComponent({
  name: 'EmptyView',
  render: () => null,
});
